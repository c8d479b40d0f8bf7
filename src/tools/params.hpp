// The argument readers: a call's arguments into its tool's parameter record
// (param_records.hpp), walking the field table (param_fields.hpp). Defined
// here, so every record is read without a list of instantiations; the
// router is what instantiates them, one per tool.
//
//   auto p = parameters_from_arguments<CreateProjectParams>(arguments);
//   if (!p) return p.error();   // -32602 "failed to deserialize parameters: …"
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "json/json.hpp"
#include "mcp/error_codes.hpp"
#include "mcp/handler.hpp"
#include "tools/param_fields.hpp"
#include "tools/param_records.hpp"

namespace wyn::tools {

// Reads one record from a JSON value (object form, or array form for the
// nested records); the error is the reason text.
template <class T>
Result<T, std::string> params_from_value(const Json& value);

// Reads one enumeration from a JSON value: a variant name, or an object with
// that name as its only key and null as its value.
template <class E>
Result<E, std::string> read_enum_value(const Json& value);

// Reads a top-level record from a call's arguments (absent: empty object).
// The error is the JSON-RPC invalid-params error the MCP SDKs make for
// arguments that do not fit; the router answers it as an isError result.
template <class T>
Result<T, mcp::ErrorData> parameters_from_arguments(const std::optional<Json>& arguments);

namespace reading {

// Every reason a reader can give reaches the client word for word, after the
// prefix of parameter_error. Clients match these texts byte for byte, so they
// keep their wording ("u32", "a sequence", "struct PlanRowParam with 4
// elements") where it reads oddly.
using Reason = std::string;
using Read = Result<void, Reason>;

inline constexpr const char* kExpectString = "a string";
inline constexpr const char* kExpectBool = "a boolean";
inline constexpr const char* kExpectU32 = "u32";
inline constexpr const char* kExpectU64 = "u64";
inline constexpr const char* kExpectF64 = "f64";
inline constexpr const char* kExpectSequence = "a sequence";
inline constexpr const char* kExpectMap = "a map";
inline constexpr const char* kExpectEnum = "string or map";
inline constexpr const char* kExpectUnit = "unit";
inline constexpr const char* kExpectSingleKey = "map with a single key";

// "failed to deserialize parameters: <reason>"
mcp::ErrorData parameter_error(Reason reason);
// "missing field `<name>`"
Reason missing_field(std::string_view name);
// "struct <record>"
std::string struct_expectation(std::string_view record);
// "struct <record> with <n> element" / "… with <n> elements"
std::string struct_length_expectation(std::string_view record, std::size_t fields);
// "`a` or `b`" for two variants, "one of `a`, `b`, `c`" for more.
std::string variant_list(const std::string_view* names, std::size_t count);
// "unknown variant `<name>`, expected <variant_list>"; the name is shown as
// received, not escaped: it is the client's own word.
Reason unknown_variant(const std::string& name, const std::string& expected);

Read read_unsigned(const Json& v, std::uint64_t max, const char* expected, std::uint64_t& out);

template <class E>
std::string variant_list() {
  const auto& variants = fields::Enumeration<E>::kVariants;
  std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(variants)>>> names{};
  for (std::size_t i = 0; i < variants.size(); ++i) names[i] = variants[i].first;
  return variant_list(names.data(), names.size());
}

template <class E>
Result<E, Reason> variant_named(const std::string& name) {
  for (const auto& [variant_name, variant] : fields::Enumeration<E>::kVariants) {
    if (variant_name == name) return variant;
  }
  return fail(unknown_variant(name, variant_list<E>()));
}

template <class T>
Read read_field(const Json& v, T& out) {
  using json::invalid_type;
  if constexpr (fields::IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return read_field(v, out.emplace());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return fail(invalid_type(v, kExpectString));
    out = v.get_ref<const std::string&>();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return fail(invalid_type(v, kExpectBool));
    out = v.get<bool>();
    return {};
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    std::uint64_t n = 0;
    auto r = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), kExpectU32, n);
    if (!r) return r;
    out = static_cast<std::uint32_t>(n);
    return {};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), kExpectU64, out);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!v.is_number()) return fail(invalid_type(v, kExpectF64));
    out = v.get<double>();
    return {};
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    if (!v.is_object()) return fail(invalid_type(v, kExpectMap));
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto r = read_field(it.value(), out[it.key()]);
      if (!r) return r;
    }
    return {};
  } else if constexpr (fields::IsVector<T>::value) {
    if (!v.is_array()) return fail(invalid_type(v, kExpectSequence));
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v) {
      auto r = read_field(element, out.emplace_back());
      if (!r) return r;
    }
    return {};
  } else if constexpr (fields::IsEnumeration<T>) {
    auto r = read_enum_value<T>(v);
    if (!r) return fail(std::move(r).error());
    out = *r;
    return {};
  } else {
    static_assert(fields::IsRecord<T>, "no reader for this field type");
    auto r = params_from_value<T>(v);
    if (!r) return fail(std::move(r).error());
    out = std::move(*r);
    return {};
  }
}

// Keys are visited in the object's (byte-wise) order, so type failures are
// found in key order; a missing field is reported only after every present
// key read cleanly.
template <class R>
Result<R, Reason> read_object_form(const Json& object) {
  R record{};
  std::array<bool, fields::kFieldCount<R>> seen{};
  for (auto it = object.begin(); it != object.end(); ++it) {
    Read read;
    fields::for_each_field<R>([&](std::size_t i, const auto& f) {
      if (!read || f.name != it.key()) return;
      seen[i] = true;
      read = read_field(it.value(), record.*f.member);
    });
    if (!read) return fail(std::move(read).error());
  }
  std::optional<Reason> missing;
  fields::for_each_field<R>([&](std::size_t i, const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    if (!missing && fields::kRequired<F> && !seen[i]) missing = missing_field(f.name);
  });
  if (missing) return fail(std::move(*missing));
  return record;
}

template <class R>
Result<R, Reason> read_array_form(const Json& array) {
  R record{};
  Read read;
  fields::for_each_field<R>([&](std::size_t i, const auto& f) {
    if (!read || i >= array.size()) return;
    read = read_field(array[i], record.*f.member);
  });
  if (!read) return fail(std::move(read).error());
  constexpr std::size_t n = fields::kFieldCount<R>;
  if (array.size() < n) {
    return fail(
        json::invalid_length(array.size(), struct_length_expectation(fields::Record<R>::kName, n)));
  }
  if (array.size() > n) return fail(json::invalid_length(array.size(), json::kExpectFewerElements));
  return record;
}

}  // namespace reading

template <class T>
Result<T, std::string> params_from_value(const Json& value) {
  if (value.is_object()) return reading::read_object_form<T>(value);
  if (value.is_array()) return reading::read_array_form<T>(value);
  return fail(json::invalid_type(value, reading::struct_expectation(fields::Record<T>::kName)));
}

template <class E>
Result<E, std::string> read_enum_value(const Json& value) {
  using json::invalid_type;
  if (value.is_string()) return reading::variant_named<E>(value.get_ref<const std::string&>());
  if (!value.is_object()) return fail(invalid_type(value, reading::kExpectEnum));
  if (value.size() != 1) return fail(json::invalid_value("map", reading::kExpectSingleKey));
  auto entry = value.begin();
  auto variant = reading::variant_named<E>(entry.key());
  if (!variant) return variant;
  if (!entry.value().is_null()) return fail(invalid_type(entry.value(), reading::kExpectUnit));
  return variant;
}

template <class T>
Result<T, mcp::ErrorData> parameters_from_arguments(const std::optional<Json>& arguments) {
  auto record = arguments ? params_from_value<T>(*arguments) : params_from_value<T>(Json::object());
  if (!record) return fail(reading::parameter_error(std::move(record).error()));
  return std::move(*record);
}

}  // namespace wyn::tools
