// The error of everything that talks to or manages the application: the
// bridge, the session, child processes and the installer, and the tools that
// report them.
//
//   return fail(AgentError::Timeout("operation stalled: ping"));
//   format_agent_error(e);   // "timeout: operation stalled: ping"
//
// Header only: the bridge library sits below the rest of the application
// integration and builds these errors too, so no part of them may live in a
// library above it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace wyn {

class AgentError {
 public:
  enum class Kind { Disconnected, JsEval, Timeout, Other };

  static AgentError Disconnected(std::string text) { return {Kind::Disconnected, std::move(text)}; }
  static AgentError JsEval(std::string text) { return {Kind::JsEval, std::move(text)}; }
  static AgentError Timeout(std::string text) { return {Kind::Timeout, std::move(text)}; }
  static AgentError Other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  bool operator==(const AgentError&) const = default;

 private:
  AgentError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

// "WYN agent disconnected: …", "JS eval error: …", "timeout: …" or the text.
inline std::string format_agent_error(const AgentError& e) {
  constexpr std::string_view kDisconnectedPrefix = "WYN agent disconnected: ";
  constexpr std::string_view kJsEvalPrefix = "JS eval error: ";
  constexpr std::string_view kTimeoutPrefix = "timeout: ";

  std::string_view prefix;
  switch (e.kind()) {
    case AgentError::Kind::Disconnected: prefix = kDisconnectedPrefix; break;
    case AgentError::Kind::JsEval: prefix = kJsEvalPrefix; break;
    case AgentError::Kind::Timeout: prefix = kTimeoutPrefix; break;
    case AgentError::Kind::Other: return e.text();
  }
  return std::string(prefix).append(e.text());
}

}  // namespace wyn
