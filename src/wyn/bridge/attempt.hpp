// The greeting and the retries: how the bridge gets a greeted agent (accept,
// upgrade, hello with the token, ready), and how one call is carried in up
// to three attempts, greeting a new connection before each attempt that has
// none.
//
//   auto first = co_await accept_agent(connect_timeout, io_timeout, acceptor, token);
//   Link link{acceptor, token, io_timeout, reconnect_timeout, std::move(first->connection)};
//   auto reply = co_await serve_request(link, "ping", Json::array());  // value or AgentError
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.hpp"
#include "base/result.hpp"
#include "json/json.hpp"
#include "wyn/agent_error.hpp"
#include "wyn/bridge/connection.hpp"

namespace wyn::bridge {

struct GreetedAgent {
  Connection connection;
  std::optional<std::string> route;  // the hello's
};

// Waits up to accept_limit for a connection, then greets it with io_timeout
// as the limit of every step.
boost::asio::awaitable<Result<GreetedAgent, AgentError>> accept_agent(
    Duration accept_limit, Duration io_timeout, boost::asio::ip::tcp::acceptor& listener,
    std::string_view token);

// What the serve loop keeps between calls.
struct Link {
  boost::asio::ip::tcp::acceptor& listener;
  std::string_view token;  // the session token; the serve loop owns it
  Duration io_timeout;
  Duration reconnect_timeout;
  std::optional<Connection> connection;  // none: lost, greet a new one first
  std::uint64_t last_id = 0;
};

// Runs one call under the next id. A transport failure ends the attempt and
// drops the connection; a failed greeting ends the call at once.
boost::asio::awaitable<Result<Json, AgentError>> serve_request(Link& link, std::string method,
                                                               Json args);

}  // namespace wyn::bridge
