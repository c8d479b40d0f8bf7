// The byte test every UTF-8 walk of the codebase shares.
//
//   while (i > 0 && is_utf8_continuation(text[i])) --i;   // back to a lead byte
#pragma once

namespace wyn {

// A byte 10xxxxxx continues a multi-byte character; every other byte starts
// one.
constexpr bool is_utf8_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace wyn
