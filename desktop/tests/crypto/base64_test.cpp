/*
 * Checks that base64 encodes with the padded standard alphabet and base64url with the unpadded URL
 * alphabet, and that base64_decode takes back only padded standard text, reporting the offset of
 * the first bad symbol.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crypto/base64.hpp"

namespace pexil::crypto {
namespace {

// A view over the string's own bytes with no copy; the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// RFC 4648's examples, plus bytes where the two alphabets differ.
TEST(Base64, EncodesWithEitherAlphabetAndDecodesTheStandardOne) {
  struct Case {
    std::string bytes;
    std::string standard;
    std::string url;
  };
  // The URL form drops the padding, so "f" is "Zg==" in one and "Zg" in the other; the last case
  // shows "+/" becoming "-_".
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64(bytes_of(c.bytes)), c.standard) << c.bytes;
    EXPECT_EQ(base64url(bytes_of(c.bytes)), c.url) << c.bytes;
    auto decoded = base64_decode(c.standard);
    ASSERT_TRUE(decoded) << c.standard;
    EXPECT_EQ(*decoded, std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end())) << c.standard;
  }
}

TEST(Base64, DecodingRefusesTextThatIsNotPaddedStandardBase64) {
  struct Case {
    std::string text;
    std::size_t offset;
  };
  // Offsets point at the first symbol rejected: the "!" at 4, the end of "Zg" at 2 where padding
  // is due, the "-" at 0, and the space at 4.
  const Case cases[] = {
      {"Zm9v!", 4},
      {"Zg", 2},
      {"-_-_", 0},
      {"Zm9v Zg==", 4},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(),
              "Invalid symbol or padding in Base64 text at offset " + std::to_string(c.offset))
        << c.text;
  }
}

}  // namespace
}  // namespace pexil::crypto
