// The channels between the callers and the bridge thread: the bounded
// request queue (8 waiting) that closes when the last sender goes, and the
// one-shot channels that carry each call's reply and the report of the first
// connection.
//
//   auto queue = std::make_shared<RequestQueue>();
//   RequestSender to_bridge(queue);  RequestReceiver from_callers(queue);
//   auto reply = std::make_shared<OneShot<AgentReply>>();
//   to_bridge.send({OneShotSender<AgentReply>(reply), "ping", Json::array()});
//   auto answer = reply->wait_until(deadline);   // none: timed out or dropped
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "json/json.hpp"
#include "wyn/agent_error.hpp"

namespace wyn::bridge {

// A channel for one message. The receiver learns at once when the sender
// goes away without sending, so nobody waits for an answer that cannot come.
template <class T>
class OneShot {
 public:
  void send(T value) {
    {
      std::lock_guard lock(mu_);
      if (value_ || closed_) return;
      value_.emplace(std::move(value));
    }
    cv_.notify_all();
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  // No value: the deadline passed or the sender went away empty-handed.
  std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return value_.has_value() || closed_; });
    if (!value_) return std::nullopt;
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
  bool closed_ = false;
};

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<OneShot<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneShotSender() { release(); }

  void send(T value) {
    if (state_) std::exchange(state_, nullptr)->send(std::move(value));
  }

 private:
  void release() {
    if (state_) std::exchange(state_, nullptr)->close();
  }
  std::shared_ptr<OneShot<T>> state_;
};

// How one agent call ends.
using AgentReply = Result<Json, AgentError>;

struct AgentRequest {
  OneShotSender<AgentReply> reply;
  std::string method;
  Json args;
};

// The outcome of the agent's first connection.
struct ReadyReport {
  bool connected = false;
  std::optional<std::string> route;
  std::string failure;
};

// Bounded, first in first out. A full queue blocks its senders; the bridge
// alone receives.
class RequestQueue {
 public:
  // False: the bridge has ended; the request was not taken.
  bool send(AgentRequest&& request);
  // No value: every sender is gone and nothing is left to serve.
  std::optional<AgentRequest> receive();
  void close_senders();
  // Requests still waiting are dropped, which tells their callers at once.
  void close_receiver();

 private:
  std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<AgentRequest> items_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

// The callers' end; the queue's senders are gone when the last copy of the
// one shared RequestSender is.
class RequestSender {
 public:
  explicit RequestSender(std::shared_ptr<RequestQueue> queue) : queue_(std::move(queue)) {}
  RequestSender(const RequestSender&) = delete;
  RequestSender& operator=(const RequestSender&) = delete;
  ~RequestSender() { queue_->close_senders(); }

  bool send(AgentRequest&& request) { return queue_->send(std::move(request)); }

 private:
  std::shared_ptr<RequestQueue> queue_;
};

// The bridge's end.
class RequestReceiver {
 public:
  explicit RequestReceiver(std::shared_ptr<RequestQueue> queue) : queue_(std::move(queue)) {}
  RequestReceiver(RequestReceiver&&) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&&) = delete;
  ~RequestReceiver() { close(); }

  std::optional<AgentRequest> receive() { return queue_->receive(); }
  void close() {
    if (queue_) std::exchange(queue_, nullptr)->close_receiver();
  }

 private:
  std::shared_ptr<RequestQueue> queue_;
};

// Hands out the receiver of the first-connection report once.
class ReadySlot {
 public:
  explicit ReadySlot(std::shared_ptr<OneShot<ReadyReport>> receiver)
      : receiver_(std::move(receiver)) {}

  std::shared_ptr<OneShot<ReadyReport>> take() {
    std::lock_guard lock(mu_);
    return std::exchange(receiver_, nullptr);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<OneShot<ReadyReport>> receiver_;
};

}  // namespace wyn::bridge
