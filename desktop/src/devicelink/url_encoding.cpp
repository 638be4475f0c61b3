/*
 * Percent-encodes text for the link address, keeping only the unreserved characters, and looks up
 * decoded values in the query the browser returns.
 */
#include "devicelink/url_encoding.hpp"

#include "base/percent.hpp"
#include "base/utf8.hpp"

namespace pexil::devicelink {
namespace {

bool is_kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string decode_value(std::string_view raw) {
  std::string bytes(raw);
  for (char& c : bytes) {
    // "+" becomes a space before percent-decoding, so "a+b%2Bc" decodes to "a b+c": an encoded
    // plus survives as a plus.
    if (c == '+') {
      c = ' ';
    }
  }
  return replace_invalid_utf8(percent_decode(bytes), Utf8Replacement::kPerMaximalSubpart);
}

}  // namespace

std::string urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // The input's size is only a floor: each escaped byte takes three characters, so "a b" becomes
  // "a%20b".
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_kept(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      // The byte 0xC3 gives index 0xC, then 3, written "%C3".
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::optional<std::string> param(std::string_view query, std::string_view name) {
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = query.find('&', begin);
    const std::string_view piece =
        query.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (const std::size_t equals = piece.find('='); equals != std::string_view::npos) {
      if (piece.substr(0, equals) == name) {
        return decode_value(piece.substr(equals + 1));
      }
    }
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    begin = end + 1;
  }
}

}  // namespace pexil::devicelink
