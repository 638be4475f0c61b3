/*
 * One decoder serves three public entry points, chosen by whether "+" becomes a space and whether
 * a stray "%" is kept or fails the whole decode. The encoder escapes every byte outside the
 * unreserved set.
 */
#include "base/percent_encoding.hpp"

namespace pexil {
namespace {

// The value of a hexadecimal digit in either case, or -1.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

enum class Plus { kKept, kSpace };
enum class StrayPercent { kKept, kRefused };

std::optional<std::string> decode(std::string_view text, Plus plus, StrayPercent stray) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text: for "%4" at the end, i + 2 equals the size, so high
      // and low are -1 and the "%" is treated as stray.
      const int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        // Skips both digits, so a decoded byte is never looked at again: "%2541" gives "%41", not
        // "A".
        i += 2;
        continue;
      }
      if (stray == StrayPercent::kRefused) {
        return std::nullopt;
      }
    }
    decoded.push_back(text[i] == '+' && plus == Plus::kSpace ? ' ' : text[i]);
  }
  return decoded;
}

}  // namespace

std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string percent_decode(std::string_view text) {
  // With stray percents kept, decode has no path that returns none, so the dereference always has
  // a value.
  return *decode(text, Plus::kKept, StrayPercent::kKept);
}

std::string form_decode(std::string_view text) {
  return *decode(text, Plus::kSpace, StrayPercent::kKept);
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  return decode(text, Plus::kKept, StrayPercent::kRefused);
}

}  // namespace pexil
