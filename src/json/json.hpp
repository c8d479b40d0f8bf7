// The one JSON reader for outside text, the two writers, and the rendering of
// a JSON value inside messages.
//
//   auto v = wyn::json::read(line);        // Result<Json, std::string>
//   if (!v) log(v.error());
//   std::string out = wyn::json::write_compact(*v);
//
// Json keeps object keys in byte-wise order, so everything written from a Json
// has sorted keys. Numbers are classified by the reader as non-negative
// integer (is_number_unsigned; `-0` is one), negative integer
// (is_number_integer and not unsigned) or floating point (is_number_float).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wyn {

using Json = nlohmann::json;

namespace json {

// Deepest nesting of arrays and objects that read() accepts (the outermost
// counts as one).
inline constexpr int kMaxDepth = 127;

// Parses exactly one JSON value; JSON white space may surround it, anything
// else after it is refused, and so is a raw NUL wherever it stands. A key
// repeated inside an object keeps its last value. On failure the reason is the reader's description
// of the problem.
Result<Json, std::string> read(std::string_view text);

// Compact text: no white space between tokens, only the double quote, the
// backslash and control characters escaped, invalid UTF-8 replaced.
std::string write_compact(const Json& value);

// Two-space indented text, ": " after keys, "{}"/"[]" for empty containers,
// no final line feed.
std::string write_pretty(const Json& value);

// How a value met is written inside a reason text: null, boolean `true`,
// integer `7`, floating point `1.5`, string "a\"b", sequence, map.
std::string describe(const Json& value);

// The reason texts of a reader that meets a value it cannot take; used by the
// tool argument readers and the agent's hello alike, so both speak one way:
// "invalid type: integer `7`, expected a string",
// "invalid value: integer `-1`, expected u32", "invalid length 2, expected …".
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";
std::string invalid_type(const Json& met, std::string_view expected);
std::string invalid_value(std::string_view met, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

// A string written the way describe() writes one, quotes included.
std::string quote_for_message(std::string_view text);

}  // namespace json
}  // namespace wyn
