/*
 * Trims and splits UTF-8 text at Unicode white space by decoding one code point at a time; each
 * sequence length comes from base's utf8_sequence_length, so both walks advance by whatever that
 * helper answers for each position.
 */
#include "devicelink/white_space.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace pexil::devicelink {
namespace {

// The code point of the valid sequence at `at`; `length` receives its size.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  // The helper is given the position and the end of the text; any length outside 1 to 4 takes the
  // default branch, which steps one byte and yields a code point that is_white_space does not
  // count as white.
  length = utf8_sequence_length(reinterpret_cast<const unsigned char*>(text.data()) + at,
                                reinterpret_cast<const unsigned char*>(text.data()) + text.size());
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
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

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(code_point_at(text, begin, length))) {
      break;
    }
    begin += length;
  }
  // For "  ab  " the result is "ab": end moves only past non-white code points, so trailing white
  // space is left out, and all-white text gives an empty view.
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
  std::size_t piece_begin = std::string_view::npos;
  while (at < text.size()) {
    std::size_t length = 0;
    const bool white = is_white_space(code_point_at(text, at, length));
    // A piece closes at the first white code point after it and opens at the next non-white one,
    // so runs of any length yield no empty pieces; "a\tb c" gives "a", "b", "c".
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
