// An optional as JSON, the way every payload and answer of the tools writes
// one: its value, or null when it has none.
//
//   Json{{"unit", or_null(p.unit)}}   // {"unit":null} when no unit was given
#pragma once

#include <optional>

#include "json/json.hpp"

namespace wyn::tools {

template <class T>
Json or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return Json(*v);
}

}  // namespace wyn::tools
