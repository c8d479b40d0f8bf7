// Text from the operating system (environment variables, child output, file
// names) arrives as bytes; these helpers turn it into UTF-8 text.
//
//   std::string s = utf8_lossy(bytes);          // invalid sequences -> U+FFFD
//   if (is_valid_utf8(value)) use(trim_white_space(value));
#pragma once

#include <string>
#include <string_view>

namespace wyn {

// True when bytes are well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by one
// U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// text without the Unicode white space (the White_Space property) at both
// ends. Ill-formed bytes at an end are not white space and stop the trim.
std::string_view trim_white_space(std::string_view text);

}  // namespace wyn
