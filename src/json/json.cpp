#include "json/json.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/format.hpp"

namespace wyn::json {
namespace {

// What one pass over the text finds before nlohmann parses it. nlohmann has
// no nesting limit of its own (and its writer recurses), so the depth is
// measured here; it also takes a raw NUL for the end of the text and reads
// `-0` as a negative integer, so both are looked for on the same pass.
// Strings are skipped so that brackets, NULs and minus signs inside them do
// not count (a NUL inside a string is nlohmann's to refuse).
struct Scan {
  std::optional<std::size_t> too_deep;  // byte count at the bracket that goes too deep
  std::optional<std::size_t> nul;       // index of the first raw NUL outside a string
  bool negative_zero = false;           // a `-0` with neither fraction nor exponent
};

bool ends_negative_zero(std::string_view text, std::size_t minus) {
  if (minus + 1 >= text.size() || text[minus + 1] != '0') return false;
  if (minus + 2 == text.size()) return true;
  char next = text[minus + 2];
  return next != '.' && next != 'e' && next != 'E' && (next < '0' || next > '9');
}

Scan scan(std::string_view text) {
  Scan found;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > kMaxDepth) {
          found.too_deep = i + 1;
          return found;
        }
        break;
      case ']':
      case '}': --depth; break;
      case '-':
        if (ends_negative_zero(text, i)) found.negative_zero = true;
        break;
      case '\0':
        // Nothing after it is read.
        found.nul = i;
        return found;
      default: break;
    }
  }
  return found;
}

// Worded and placed the way nlohmann words and places its own parse errors.
std::string nul_reason(std::string_view text, std::size_t at) {
  auto before = text.substr(0, at);
  auto line = 1 + std::count(before.begin(), before.end(), '\n');
  auto line_start = before.rfind('\n');
  auto column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return format_text(
      "parse error at line {}, column {}: syntax error while parsing value - control character "
      "U+0000 (NUL) is not allowed",
      std::to_string(line), std::to_string(column));
}

// `-0` is the only integer text nlohmann gives a signed zero for.
void unsign_zeros(Json& value) {
  if (value.is_structured()) {
    for (auto& element : value) unsign_zeros(element);
  } else if (value.is_number_integer() && !value.is_number_unsigned() &&
             value.get<std::int64_t>() == 0) {
    value = std::uint64_t{0};
  }
}

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
std::string strip_exception_tag(const char* what) {
  std::string_view s(what);
  if (!s.empty() && s.front() == '[') {
    auto close = s.find("] ");
    if (close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  return std::string(s);
}

void append_hex_escape(std::string& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", code);
  out += buf;
}

}  // namespace

Result<Json, std::string> read(std::string_view text) {
  auto found = scan(text);
  if (found.too_deep) {
    return fail(
        format_text("recursion limit exceeded at byte {}", std::to_string(*found.too_deep)));
  }
  try {
    auto value = Json::parse(text.begin(), text.end());
    if (found.nul) return fail(nul_reason(text, *found.nul));
    if (found.negative_zero) unsign_zeros(value);
    return value;
  } catch (const Json::parse_error& e) {
    // nlohmann stopped at the NUL as if the text ended there: a fault it met
    // before the NUL is the first one, anything later is the NUL itself.
    if (found.nul && e.byte > *found.nul) return fail(nul_reason(text, *found.nul));
    return fail(strip_exception_tag(e.what()));
  } catch (const Json::exception& e) {
    return fail(strip_exception_tag(e.what()));
  }
}

std::string write_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string quote_for_message(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_hex_escape(out, c);
      continue;
    }
    // C1 control characters (U+0080..U+009F) are not printable either.
    if (c == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        append_hex_escape(out, next);
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

std::string invalid_type(const Json& met, std::string_view expected) {
  return format_text("invalid type: {}, expected {}", describe(met), expected);
}

std::string invalid_value(std::string_view met, std::string_view expected) {
  return format_text("invalid value: {}, expected {}", met, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return format_text("invalid length {}, expected {}", std::to_string(length), expected);
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return format_text("integer `{}`", write_compact(value));
    case Json::value_t::number_float:
      return format_text("floating point `{}`", write_compact(value));
    case Json::value_t::string:
      return format_text("string {}", quote_for_message(value.get_ref<const std::string&>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
  }
}

}  // namespace wyn::json
