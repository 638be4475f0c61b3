/*
 * Tests percent_encode and its three decoders, percent_decode, form_decode and
 * percent_decode_strict, first with tables of cases and then with a round trip over all 256 byte
 * values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/percent_encoding.hpp"

namespace pexil {
namespace {

TEST(PercentEncode, KeepsUnreservedBytesAndEncodesEveryOtherByteInUpperCaseHex) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  // Only letters, digits and "-._~" stay as they are. Every other byte, including NUL and each
  // byte of a multi-byte UTF-8 sequence, becomes "%" and two upper-case hex digits; for example,
  // "é" is the bytes C3 A9.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"/", "%2F"},
      {"é", "%C3%A9"},
      {"a+b&c=d?e#f", "a%2Bb%26c%3Dd%3Fe%23f"},
      {"http://127.0.0.1:4242/cb", "http%3A%2F%2F127.0.0.1%3A4242%2Fcb"},
      {"Ann's MacBook Pro", "Ann%27s%20MacBook%20Pro"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
      {"日本", "%E6%97%A5%E6%9C%AC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
  }
}

// The three decoders side by side: they differ only in "+" and in a "%" that starts no
// escape.
TEST(PercentDecode, DecodesEachEscapeOnceAndTreatsStrayPercentAndPlusByItsRules) {
  struct Case {
    std::string text;
    std::string decoded;
    std::string form;
    std::optional<std::string> strict;
  };
  // Hex digits are decoded in either case. A stray "%" is kept as it is by the two lenient
  // decoders but makes the strict one return nullopt. "+" becomes a space only in form_decode. In
  // "%%41" the first "%" is stray and the rest decodes to "A".
  const Case cases[] = {
      {"", "", "", ""},
      {"plain", "plain", "plain", "plain"},
      {"%2B", "+", "+", "+"},
      {"%c3%A9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      {"%2541", "%41", "%41", "%41"},  // a decoded byte is never decoded again
      {"%00", std::string(1, '\0'), std::string(1, '\0'), std::string(1, '\0')},
      {"%FF", "\xFF", "\xFF", "\xFF"},
      {"a+b", "a+b", "a b", "a+b"},
      {"%2b+%20", "++ ", "+  ", "++ "},
      {"a%zzb", "a%zzb", "a%zzb", std::nullopt},
      {"ab%4", "ab%4", "ab%4", std::nullopt},
      {"ab%", "ab%", "ab%", std::nullopt},
      {"%%41", "%A", "%A", std::nullopt},
      {"%+1", "%+1", "% 1", std::nullopt},
      {"/A%2Fb", "/A/b", "/A/b", "/A/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
    EXPECT_EQ(form_decode(c.text), c.form) << c.text;
    EXPECT_EQ(percent_decode_strict(c.text), c.strict) << c.text;
  }
}

// Whatever the bytes, encoding and then decoding gives them back.
TEST(PercentDecode, UndoesPercentEncode) {
  // The string is built byte by byte so that NUL and the high bytes are included.
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) {
    every_byte += static_cast<char>(byte);
  }
  const std::string encoded = percent_encode(every_byte);
  EXPECT_EQ(percent_decode(encoded), every_byte);
  EXPECT_EQ(form_decode(encoded), every_byte);
  // The strict decoder also accepts the result, because the encoder writes "%" only as the start
  // of a full escape.
  EXPECT_EQ(percent_decode_strict(encoded), every_byte);
}

}  // namespace
}  // namespace pexil
