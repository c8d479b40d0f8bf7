/*
 * Removes header lines named Server from the upgrade response, keeping the status line and every
 * other byte unchanged.
 */
#include "wyn/bridge/stream.hpp"

#include <boost/beast/core/string.hpp>

namespace wyn::bridge {

// Stops at the blank line that ends the headers, or at a line without CRLF, and copies the rest as
// is; the status line is never tested.
std::string without_server_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  bool status_line = true;
  while (pos < text.size()) {
    auto eol = text.find("\r\n", pos);
    if (eol == std::string_view::npos) break;
    auto line = text.substr(pos, eol - pos);
    if (line.empty()) break;
    constexpr std::string_view kName = "server:";
    bool server = !status_line && line.size() >= kName.size() &&
                  boost::beast::iequals(line.substr(0, kName.size()), kName);
    if (!server) out.append(text.substr(pos, eol + 2 - pos));
    status_line = false;
    pos = eol + 2;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace wyn::bridge
