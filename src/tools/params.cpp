#include "tools/params.hpp"

namespace wyn::tools {
namespace reading {

mcp::ErrorData parameter_error(Reason reason) {
  return mcp::ErrorData{mcp::kInvalidParams, "failed to deserialize parameters: " + std::move(reason),
                        std::nullopt};
}

Reason missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string struct_expectation(std::string_view record) { return "struct " + std::string(record); }

std::string struct_length_expectation(std::string_view record, std::size_t fields) {
  return "struct " + std::string(record) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

namespace {

// "`<name>`", built by appending: GCC's -Wrestrict misreads "`" + name at -O2.
std::string quoted(std::string_view name) {
  std::string out = "`";
  out += name;
  out += '`';
  return out;
}

}  // namespace

std::string variant_list(const std::string_view* names, std::size_t count) {
  if (count == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

Reason unknown_variant(const std::string& name, const std::string& expected) {
  return "unknown variant `" + name + "`, expected " + expected;
}

Read read_unsigned(const Json& v, std::uint64_t max, const char* expected, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return fail(json::invalid_value(json::describe(v), expected));
    out = n;
    return {};
  }
  if (v.is_number_integer()) return fail(json::invalid_value(json::describe(v), expected));
  return fail(json::invalid_type(v, expected));
}

}  // namespace reading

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

}  // namespace wyn::tools
