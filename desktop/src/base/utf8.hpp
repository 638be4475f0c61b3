#pragma once
// UTF-8: the check of text from outside (mesh lines and frames, the browser's request line,
// the host-name tool's output, the decoded minisign key and signature) and its repair where
// text must be shown.

#include <cstddef>
#include <string>
#include <string_view>

namespace pexil {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `p`, or 0 when the
// bytes there are not one: overlong forms, encoded surrogates and code points above
// U+10FFFF are rejected, as are sequences cut off by `end`.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  if (lead < 0x80) {
    return 1;
  }
  auto continuation = [&](std::ptrdiff_t offset, unsigned char low, unsigned char high) {
    return end - p > offset && p[offset] >= low && p[offset] <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) {
    return continuation(1, 0x80, 0xBF) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // The second byte's range excludes overlong forms (after E0) and surrogates (after ED).
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // Likewise: no overlong forms after F0, nothing above U+10FFFF after F4.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

bool is_valid_utf8(std::string_view text);

// How many U+FFFD characters stand for bytes that are not well-formed UTF-8.
enum class Utf8Replacement {
  // One for each maximal subpart: the longest run that could begin a well-formed sequence,
  // or a single byte (Unicode's recommended practice, as browsers decode).
  kPerMaximalSubpart,
  // One for each byte that is not part of a well-formed sequence.
  kPerByte,
};

// The bytes as valid UTF-8: well-formed sequences kept as they are, the rest replaced.
std::string replace_invalid_utf8(std::string_view bytes, Utf8Replacement replacement);

}  // namespace pexil
