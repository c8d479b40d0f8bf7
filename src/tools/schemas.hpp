// The input schema (JSON Schema 2020-12) of each top-level parameter record,
// as tools/list serves it, generated from the field table (param_fields.hpp).
// Each document is built once, on first use, and shared read-only from then
// on. Defined here, so every record has its schema without a list of
// instantiations.
//
//   const auto& schema = cached_input_schema<OpenProjectParams>();
//   // {"$schema":"https://json-schema.org/draft/2020-12/schema",
//   //  "properties":{"path":{...}},"required":["path"],"type":"object"}
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "json/json.hpp"
#include "tools/param_fields.hpp"
#include "tools/param_records.hpp"

namespace wyn::tools {

inline constexpr const char* kJsonSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

template <class T>
const std::shared_ptr<const Json>& cached_input_schema();

namespace schema_generation {

inline constexpr const char* kDefsPath = "#/$defs/";

// Definitions made so far for the document being built, keyed by record name.
struct GenerationState {
  Json defs = Json::object();
};

// An optional field also admits null. A schema that is a reference or a
// combination is wrapped, since "type" cannot be widened there.
Json nullable(Json schema);

template <class T>
Json type_schema(GenerationState& state);

template <class R>
Json record_schema(GenerationState& state) {
  Json schema = {{"type", "object"}};
  fields::for_each_field<R>([&](std::size_t, const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    Json property = type_schema<typename F::Type>(state);
    if (!f.description.empty()) property["description"] = std::string(f.description);
    schema["properties"][std::string(f.name)] = std::move(property);
    if constexpr (fields::kRequired<F>) schema["required"].push_back(std::string(f.name));
  });
  return schema;
}

template <class T>
Json type_schema(GenerationState& state) {
  if constexpr (fields::IsOptional<T>::value) {
    return nullable(type_schema<typename T::value_type>(state));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {{"type", "string"}};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {{"type", "boolean"}};
  } else if constexpr (std::is_same_v<T, double>) {
    return {{"format", "double"}, {"type", "number"}};
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return {{"format", "uint32"}, {"minimum", 0}, {"type", "integer"}};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return {{"format", "uint64"}, {"minimum", 0}, {"type", "integer"}};
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    return {{"additionalProperties", {{"type", "string"}}}, {"type", "object"}};
  } else if constexpr (fields::IsVector<T>::value) {
    return {{"items", type_schema<typename T::value_type>(state)}, {"type", "array"}};
  } else if constexpr (fields::IsEnumeration<T>) {
    Json names = Json::array();
    for (const auto& variant : fields::Enumeration<T>::kVariants)
      names.push_back(std::string(variant.first));
    return {{"enum", std::move(names)}, {"type", "string"}};
  } else {
    static_assert(fields::IsRecord<T>, "no schema for this field type");
    std::string name(fields::Record<T>::kName);
    if (!state.defs.contains(name)) {
      // Registered before it is built, so a record that refers to itself
      // would get a reference instead of endless nesting.
      state.defs[name] = nullptr;
      state.defs[name] = record_schema<T>(state);
    }
    return {{"$ref", kDefsPath + name}};
  }
}

template <class R>
Json input_schema_document() {
  GenerationState state;
  Json root = record_schema<R>(state);
  root["$schema"] = kJsonSchemaDialect;
  if (!state.defs.empty()) root["$defs"] = std::move(state.defs);
  return root;
}

}  // namespace schema_generation

template <class T>
const std::shared_ptr<const Json>& cached_input_schema() {
  static const std::shared_ptr<const Json> document =
      std::make_shared<const Json>(schema_generation::input_schema_document<T>());
  return document;
}

}  // namespace wyn::tools
