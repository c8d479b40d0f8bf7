// The input schema (JSON Schema 2020-12) of each top-level parameter record,
// as tools/list serves it. Each document is built once, on first use, and
// shared read-only from then on.
//
//   const auto& schema = cached_input_schema<OpenProjectParams>();
//   // {"$schema":"https://json-schema.org/draft/2020-12/schema",
//   //  "properties":{"path":{...}},"required":["path"],"type":"object"}
#pragma once

#include <memory>

#include "json/json.hpp"
#include "tools/params.hpp"

namespace wyn::tools {

inline constexpr const char* kJsonSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

template <class T>
const std::shared_ptr<const Json>& cached_input_schema();

}  // namespace wyn::tools
