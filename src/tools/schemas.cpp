#include "tools/schemas.hpp"

#include "tools/param_fields.hpp"

namespace wyn::tools {
namespace {

constexpr const char* kDefsPath = "#/$defs/";

// Definitions made so far for the document being built, keyed by record name.
struct GenerationState {
  Json defs = Json::object();
};

template <class T>
Json type_schema(GenerationState& state);

// An optional field also admits null. A schema that is a reference or a
// combination is wrapped, since "type" cannot be widened there.
Json nullable(Json schema) {
  for (const char* key : {"$ref", "allOf", "anyOf", "if", "oneOf"}) {
    if (schema.contains(key)) return Json{{"anyOf", Json::array({std::move(schema), {{"type", "null"}}})}};
  }
  if (auto type = schema.find("type"); type != schema.end()) {
    if (type->is_string() && *type != "null") *type = Json::array({*type, "null"});
    if (type->is_array() && std::find(type->begin(), type->end(), "null") == type->end()) {
      type->push_back("null");
    }
  }
  if (auto values = schema.find("enum"); values != schema.end() && values->is_array()) {
    if (std::find(values->begin(), values->end(), nullptr) == values->end()) values->push_back(nullptr);
  }
  return schema;
}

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
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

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
  } else if constexpr (IsVector<T>::value) {
    return {{"items", type_schema<typename T::value_type>(state)}, {"type", "array"}};
  } else if constexpr (fields::IsEnumeration<T>) {
    Json names = Json::array();
    for (const auto& variant : fields::Enumeration<T>::kVariants) names.push_back(std::string(variant.first));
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

}  // namespace

template <class T>
const std::shared_ptr<const Json>& cached_input_schema() {
  static const std::shared_ptr<const Json> document =
      std::make_shared<const Json>(input_schema_document<T>());
  return document;
}

template const std::shared_ptr<const Json>& cached_input_schema<EmptyParams>();
template const std::shared_ptr<const Json>& cached_input_schema<SetupParams>();
template const std::shared_ptr<const Json>& cached_input_schema<CreateProjectParams>();
template const std::shared_ptr<const Json>& cached_input_schema<OpenProjectParams>();
template const std::shared_ptr<const Json>& cached_input_schema<CoverDesignParams>();
template const std::shared_ptr<const Json>& cached_input_schema<ImportPageImagesParams>();
template const std::shared_ptr<const Json>& cached_input_schema<AddReferenceImagesParams>();
template const std::shared_ptr<const Json>& cached_input_schema<BrainstormParams>();
template const std::shared_ptr<const Json>& cached_input_schema<SetPlanParams>();
template const std::shared_ptr<const Json>& cached_input_schema<RunPipelineParams>();
template const std::shared_ptr<const Json>& cached_input_schema<PipelineStatusParams>();

}  // namespace wyn::tools
