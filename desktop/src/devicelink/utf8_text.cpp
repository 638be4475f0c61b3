/*
 * Validates and repairs UTF-8 and finds white space in it, all built on valid_sequence_length,
 * which judges one sequence at a time by its lead byte and the allowed range of its second byte.
 * is_valid_utf8 and decode_utf8_lossy walk raw bytes with it; trim_white_space and
 * split_white_space decode code points through code_point_at and expect valid text.
 */
#include "devicelink/utf8_text.hpp"

#include <cstdint>

namespace pexil::devicelink {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence that starts at `at`, or 0 with `invalid_length` set to
// how many bytes one replacement character stands for.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t at,
                                  std::size_t& invalid_length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  invalid_length = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, and 0x80 to 0xBF are continuation bytes;
  // these and F5 to FF fall to the final branch and count as one invalid byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      second_low = 0xA0;  // no overlong forms
    } else if (lead == 0xED) {
      second_high = 0x9F;  // no surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      second_low = 0x90;
    } else if (lead == 0xF4) {
      second_high = 0x8F;  // nothing above U+10FFFF
    }
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // A sequence cut off by the end of the text counts its present bytes as one invalid run:
    // "\xE2\x82" at the end gives invalid_length 2 and a single replacement.
    if (at + i >= bytes.size()) {
      invalid_length = i;
      return 0;
    }
    // Only the second byte carries the tightened range; for E0 80 the 0x80 is below 0xA0, so
    // invalid_length is 1 and the 0x80 is judged again as a lead byte.
    const std::uint8_t low = i == 1 ? second_low : 0x80;
    const std::uint8_t high = i == 1 ? second_high : 0xBF;
    if (byte(at + i) < low || byte(at + i) > high) {
      invalid_length = i;
      return 0;
    }
  }
  return length;
}

// The code point of the valid sequence at `at`; `length` receives its size.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  std::size_t unused = 0;
  length = valid_sequence_length(text, at, unused);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      // For C3 A9: (0x03 << 6) | 0x29 = 0xE9.
      return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    case 4:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
             (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    default:
      length = 1;  // not reached for valid text; keeps callers moving
      return 0xFFFD;
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  std::size_t invalid_length = 0;
  while (at < bytes.size()) {
    const std::size_t length = valid_sequence_length(bytes, at, invalid_length);
    if (length == 0) {
      return false;
    }
    at += length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  // The output can still grow past this: one invalid byte is replaced by three bytes.
  text.reserve(bytes.size());
  std::size_t at = 0;
  std::size_t invalid_length = 0;
  while (at < bytes.size()) {
    const std::size_t length = valid_sequence_length(bytes, at, invalid_length);
    if (length == 0) {
      text += kReplacement;
      at += invalid_length;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(code_point_at(text, begin, length))) {
      break;
    }
    begin += length;
  }
  // end trails the last non-white code point seen; for "  ab  " begin stops at 2 and end at 4,
  // giving "ab", and all-white text gives an empty view.
  std::size_t end = begin;
  std::size_t at = begin;
  while (at < text.size()) {
    std::size_t length = 0;
    const bool white = is_white_space(code_point_at(text, at, length));
    at += length;
    if (!white) {
      end = at;
    }
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  // npos marks being between pieces; for " a  b" the pieces are "a" and "b", and text of only
  // white space gives none.
  std::size_t piece_begin = std::string_view::npos;
  while (at < text.size()) {
    std::size_t length = 0;
    const bool white = is_white_space(code_point_at(text, at, length));
    if (white && piece_begin != std::string_view::npos) {
      pieces.push_back(text.substr(piece_begin, at - piece_begin));
      piece_begin = std::string_view::npos;
    } else if (!white && piece_begin == std::string_view::npos) {
      piece_begin = at;
    }
    at += length;
  }
  if (piece_begin != std::string_view::npos) {
    pieces.push_back(text.substr(piece_begin));
  }
  return pieces;
}

}  // namespace pexil::devicelink
