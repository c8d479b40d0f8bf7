#include "tools/params.hpp"

#include <limits>

#include "mcp/error_codes.hpp"
#include "tools/param_fields.hpp"

namespace wyn::tools {
namespace {

// Every reason a reader can give reaches the client word for word, after
// kParameterErrorPrefix.
constexpr const char* kParameterErrorPrefix = "failed to deserialize parameters: ";
constexpr const char* kExpectString = "a string";
constexpr const char* kExpectBool = "a boolean";
constexpr const char* kExpectU32 = "u32";
constexpr const char* kExpectU64 = "u64";
constexpr const char* kExpectF64 = "f64";
constexpr const char* kExpectSequence = "a sequence";
constexpr const char* kExpectMap = "a map";
constexpr const char* kExpectStruct = "struct ";
constexpr const char* kExpectEnum = "string or map";
constexpr const char* kExpectUnit = "unit";
constexpr const char* kExpectSingleKey = "map with a single key";

using Reason = std::string;
using Read = Result<void, Reason>;

using json::invalid_length;
using json::invalid_type;
using json::invalid_value;

Reason missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

template <class R>
std::string struct_expectation() {
  return kExpectStruct + std::string(fields::Record<R>::kName);
}

template <class R>
std::string struct_length_expectation() {
  constexpr std::size_t n = fields::kFieldCount<R>;
  return struct_expectation<R>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

template <class E>
std::string variant_list() {
  const auto& variants = fields::Enumeration<E>::kVariants;
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (variants.size() == 2) return quoted(variants[0].first) + " or " + quoted(variants[1].first);
  std::string out = "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(variants[i].first);
  }
  return out;
}

template <class E>
Result<E, Reason> variant_named(const std::string& name) {
  for (const auto& [variant_name, variant] : fields::Enumeration<E>::kVariants) {
    if (variant_name == name) return variant;
  }
  // The name is shown as received, not escaped: it is the client's own word.
  return fail("unknown variant `" + name + "`, expected " + variant_list<E>());
}

template <class T>
Read read_field(const Json& v, T& out);

Read read_unsigned(const Json& v, std::uint64_t max, const char* expected, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return fail(invalid_value(json::describe(v), expected));
    out = n;
    return {};
  }
  if (v.is_number_integer()) return fail(invalid_value(json::describe(v), expected));
  return fail(invalid_type(v, expected));
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
Read read_field(const Json& v, T& out) {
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
  } else if constexpr (IsVector<T>::value) {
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
  if (array.size() < fields::kFieldCount<R>) {
    return fail(invalid_length(array.size(), struct_length_expectation<R>()));
  }
  if (array.size() > fields::kFieldCount<R>) {
    return fail(invalid_length(array.size(), json::kExpectFewerElements));
  }
  return record;
}

}  // namespace

template <class T>
Result<T, std::string> params_from_value(const Json& value) {
  if (value.is_object()) return read_object_form<T>(value);
  if (value.is_array()) return read_array_form<T>(value);
  return fail(invalid_type(value, struct_expectation<T>()));
}

template <class E>
Result<E, std::string> read_enum_value(const Json& value) {
  if (value.is_string()) return variant_named<E>(value.get_ref<const std::string&>());
  if (!value.is_object()) return fail(invalid_type(value, kExpectEnum));
  if (value.size() != 1) return fail(invalid_value("map", kExpectSingleKey));
  auto entry = value.begin();
  auto variant = variant_named<E>(entry.key());
  if (!variant) return variant;
  if (!entry.value().is_null()) return fail(invalid_type(entry.value(), kExpectUnit));
  return variant;
}

template <class T>
Result<T, mcp::ErrorData> parameters_from_arguments(const std::optional<Json>& arguments) {
  auto record = arguments ? params_from_value<T>(*arguments) : params_from_value<T>(Json::object());
  if (!record) {
    return fail(mcp::ErrorData{mcp::kInvalidParams, kParameterErrorPrefix + std::move(record).error(), std::nullopt});
  }
  return std::move(*record);
}

namespace {

template <class E>
const char* name_of(E v) {
  for (const auto& [name, variant] : fields::Enumeration<E>::kVariants) {
    if (variant == v) return name.data();
  }
  return "";
}

}  // namespace

// The variant names are literals, so their data() is NUL-terminated.
const char* to_string(PageImageStage v) { return name_of(v); }
const char* to_string(PageCropMode v) { return name_of(v); }
const char* to_string(CoverAction v) { return name_of(v); }
const char* to_string(CoverSide v) { return name_of(v); }

#define WYN_RECORD(T) template Result<T, std::string> params_from_value<T>(const Json&);
#define WYN_TOP_LEVEL(T) \
  WYN_RECORD(T)          \
  template Result<T, mcp::ErrorData> parameters_from_arguments<T>(const std::optional<Json>&);

WYN_TOP_LEVEL(EmptyParams)
WYN_TOP_LEVEL(SetupParams)
WYN_TOP_LEVEL(CreateProjectParams)
WYN_TOP_LEVEL(OpenProjectParams)
WYN_TOP_LEVEL(CoverDesignParams)
WYN_TOP_LEVEL(ImportPageImagesParams)
WYN_TOP_LEVEL(AddReferenceImagesParams)
WYN_TOP_LEVEL(BrainstormParams)
WYN_TOP_LEVEL(SetPlanParams)
WYN_TOP_LEVEL(RunPipelineParams)
WYN_TOP_LEVEL(PipelineStatusParams)
WYN_RECORD(ProviderParam)
WYN_RECORD(TaskModesParam)
WYN_RECORD(PageImageParam)
WYN_RECORD(RefImageParam)
WYN_RECORD(PlanRowParam)

template Result<PageImageStage, std::string> read_enum_value<PageImageStage>(const Json&);
template Result<PageCropMode, std::string> read_enum_value<PageCropMode>(const Json&);
template Result<CoverAction, std::string> read_enum_value<CoverAction>(const Json&);
template Result<CoverSide, std::string> read_enum_value<CoverSide>(const Json&);

#undef WYN_TOP_LEVEL
#undef WYN_RECORD

}  // namespace wyn::tools
