/*
 * Decodes UTF-8 one sequence at a time with decode_at, and each public function loops over those
 * steps. Validation stops at the first ill-formed sequence. The lossy copy keeps each good
 * sequence and puts one U+FFFD in place of each bad one, stepping past only its maximal subpart.
 * Trimming decodes forward from the front, and at the back it first steps back to a lead byte.
 */
#include "wyn/text.hpp"

#include <cstddef>

#include "base/utf8.hpp"

namespace wyn {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct Decoded {
  char32_t code_point;
  // Example: "\xE0\x80" fails on the second byte (below A0) with length 1, so the lone 0x80 is
  // then decoded as its own failure: two replacements in all.
  std::size_t length;  // bytes taken; for an ill-formed sequence its maximal subpart
  bool ok;
};

// The second byte's range depends on the lead byte: that is what rules out
// overlong forms, surrogates and values above U+10FFFF.
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  // A stray continuation byte or 0xC0, 0xC1 or 0xF5 to 0xFF as a lead takes the else branch below
  // and fails with length 1.
  if (lead < 0x80) return {lead, 1, true};
  std::size_t continuation = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < continuation; ++k) {
    // A truncated sequence such as "\xE2\x82" at the end reports the bytes seen so far (2) as its
    // length.
    if (i + length >= s.size()) return {0, length, false};
    const auto b = static_cast<unsigned char>(s[i + length]);
    if (b < lo || b > hi) return {0, length, false};
    // Only the first continuation byte has the narrowed range; the rest are always 80 to BF.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++length;
  }
  return {cp, length, true};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (!d.ok) return false;
    i += d.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (d.ok)
      out.append(bytes.substr(i, d.length));
    else
      out.append(kReplacement);
    i += d.length;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode_at(text, 0);
    if (!d.ok || !is_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    // White space is at most three bytes long, so a lead byte is near.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_utf8_continuation(text[start])) --start;
    const Decoded d = decode_at(text, start);
    // The decoded sequence must end exactly at the end of text; otherwise the last bytes are
    // ill-formed and the trim stops.
    if (!d.ok || start + d.length != text.size() || !is_white_space(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

}  // namespace wyn
