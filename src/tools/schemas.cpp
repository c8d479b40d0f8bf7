/*
 * Widens a generated schema so it also accepts null. A reference or combined schema is wrapped in
 * an anyOf that has a null branch. Otherwise a string or array "type" gains "null", and an "enum"
 * list gains a null value, each added only once.
 */
#include "tools/schemas.hpp"

#include <algorithm>

namespace wyn::tools::schema_generation {

Json nullable(Json schema) {
  for (const char* key : {"$ref", "allOf", "anyOf", "if", "oneOf"}) {
    if (schema.contains(key))
      return Json{{"anyOf", Json::array({std::move(schema), {{"type", "null"}}})}};
  }
  if (auto type = schema.find("type"); type != schema.end()) {
    if (type->is_string() && *type != "null") *type = Json::array({*type, "null"});
    if (type->is_array() && std::find(type->begin(), type->end(), "null") == type->end()) {
      type->push_back("null");
    }
  }
  if (auto values = schema.find("enum"); values != schema.end() && values->is_array()) {
    if (std::find(values->begin(), values->end(), nullptr) == values->end())
      values->push_back(nullptr);
  }
  return schema;
}

}  // namespace wyn::tools::schema_generation
