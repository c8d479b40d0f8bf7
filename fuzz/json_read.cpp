// The one JSON reader on any bytes. A text it accepts holds no raw NUL, its
// value nests at most kMaxDepth levels, holds no signed zero, and both writers
// give a text that reads back to the same value and the same compact text. A
// text it refuses has a reason.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/json.hpp"

namespace {

using wyn::Json;

int depth_of(const Json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& element : value) deepest = std::max(deepest, depth_of(element));
  return deepest + 1;
}

bool has_signed_zero(const Json& value) {
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (has_signed_zero(element)) return true;
    }
    return false;
  }
  return value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() == 0;
}

void reads_back(const Json& value, const std::string& written) {
  auto again = wyn::json::read(written);
  WYN_FUZZ_CHECK(again.ok());
  WYN_FUZZ_CHECK(*again == value);
  WYN_FUZZ_CHECK(wyn::json::write_compact(*again) == wyn::json::write_compact(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = wyn::json::read(text);
  if (!value) {
    WYN_FUZZ_CHECK(!value.error().empty());
    return 0;
  }
  WYN_FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  WYN_FUZZ_CHECK(depth_of(*value) <= wyn::json::kMaxDepth);
  WYN_FUZZ_CHECK(!has_signed_zero(*value));
  reads_back(*value, wyn::json::write_compact(*value));
  reads_back(*value, wyn::json::write_pretty(*value));
  WYN_FUZZ_CHECK(!wyn::json::describe(*value).empty());
  return 0;
}
