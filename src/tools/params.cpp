/*
 * Builds the error texts that the argument readers return and reads unsigned integers up to a
 * given bound. The enum to_string functions look names up in the same variant tables the readers
 * parse, so a name that is written out reads back as the same variant.
 */
#include "tools/params.hpp"

#include "base/format.hpp"

namespace wyn::tools {
namespace reading {

mcp::ErrorData parameter_error(Reason reason) {
  return mcp::ErrorData{mcp::kInvalidParams,
                        format_text("failed to deserialize parameters: {}", reason), std::nullopt};
}

Reason missing_field(std::string_view name) { return format_text("missing field `{}`", name); }

std::string struct_expectation(std::string_view record) { return format_text("struct {}", record); }

// Only a count of exactly one is singular. For example, 1 gives "struct X with 1 element" and 4
// gives "struct PlanRowParam with 4 elements".
std::string struct_length_expectation(std::string_view record, std::size_t fields) {
  const std::string count = std::to_string(fields);
  if (fields == 1) return format_text("struct {} with {} element", record, count);
  return format_text("struct {} with {} elements", record, count);
}

// Exactly two names give "`a` or `b`". Any other count, one included, uses the "one of" list, so
// three names give "one of `a`, `b`, `c`".
std::string variant_list(const std::string_view* names, std::size_t count) {
  if (count == 2) return format_text("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += format_text("`{}`", names[i]);
  }
  return out;
}

Reason unknown_variant(const std::string& name, const std::string& expected) {
  return format_text("unknown variant `{}`, expected {}", name, expected);
}

// Only non-negative integers pass. A negative integer is an invalid value rather than an invalid
// type, and so is an unsigned number above max: with the u32 bound, 4294967296 fails as an invalid
// value.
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

// Searches kVariants in order and gives an empty string for a value that is not in the table.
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
