// Readable GoogleTest output for the bridge's result types.
#pragma once

#include <ostream>

#include "base/result.hpp"
#include "wyn/agent_error.hpp"

namespace wyn {

// Indexes kKinds by the numeric value of kind(), so the array's order has to follow the
// enumerators of AgentError::Kind.
inline void PrintTo(const AgentError& e, std::ostream* os) {
  static constexpr const char* kKinds[] = {"Disconnected", "JsEval", "Timeout", "Other"};
  *os << "AgentError::" << kKinds[static_cast<int>(e.kind())] << "(\"" << e.text() << "\")";
}

template <class T>
void PrintTo(const Result<T, AgentError>& r, std::ostream* os) {
  // An error prints as its AgentError; a Json value prints its dump, any other value only as "a
  // value".
  if (!r) return PrintTo(r.error(), os);
  if constexpr (std::is_same_v<T, Json>) {
    *os << "value " << r->dump();
  } else {
    *os << "a value";
  }
}

}  // namespace wyn
