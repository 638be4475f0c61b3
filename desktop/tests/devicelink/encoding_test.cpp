/*
 * Table tests for the URL helpers and the white-space helpers. urlencode must leave unreserved
 * bytes alone and percent-encode every other byte in upper-case hex. param must match names
 * exactly, take the first match and decode '+', hex in either case and UTF-8, replacing invalid
 * sequences. trim_white_space and split_white_space must treat Unicode white space as well as
 * ASCII.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devicelink/url_encoding.hpp"
#include "devicelink/white_space.hpp"

namespace pexil::devicelink {
namespace {

TEST(Urlencode, KeepsUnreservedBytesAndEncodesEveryOtherByteInUpperCaseHex) {
  struct Case {
    std::string text;
    std::string encoded;
  };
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
    EXPECT_EQ(urlencode(c.text), c.encoded) << c.text;
  }
}

TEST(Param, DecodesTheRawValue) {
  struct Case {
    std::string raw;
    std::string decoded;
  };
  // '+' becomes a space and hex digits may be in either case. A '%' without two hex digits after
  // it is kept as it is. Decoded bytes that are not valid UTF-8 become replacement characters.
  const Case cases[] = {
      {"a+b", "a b"},
      {"%2B", "+"},
      {"%C3%A9", "é"},
      {"%c3%a9", "é"},
      {"%FF", "\xEF\xBF\xBD"},
      {"a%zzb", "a%zzb"},
      {"ab%4", "ab%4"},
      {"ab%", "ab%"},
      {"%%41", "%A"},
      {"%2", "%2"},
      {"access+denied", "access denied"},
      {"%2b+%20", "+  "},
      {"", ""},
      // A decoded byte is never decoded again.
      {"%2541", "%41"},
      // Each invalid sequence becomes one replacement character.
      {"%E6%97x", "\xEF\xBF\xBDx"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Wraps each raw value in a one-piece query, so only param's decoding is under test.
    EXPECT_EQ(param("v=" + c.raw, "v"), std::optional<std::string>(c.decoded)) << c.raw;
  }
}

TEST(Param, TakesTheFirstPieceWhoseNameMatchesExactly) {
  struct Case {
    std::string query;
    std::string name;
    std::optional<std::string> value;
  };
  // Names are compared raw and with case: an encoded or capitalised name does not match. A piece
  // without '=' is skipped, and only the first '=' splits a piece. An empty name matches "=a".
  const Case cases[] = {
      {"state=one&state=two", "state", "one"},
      {"code&code=x", "code", "x"},
      {"code", "code", std::nullopt},
      {"code=", "code", ""},
      {"", "code", std::nullopt},
      {"&&code=a&&", "code", "a"},
      {"Code=a", "code", std::nullopt},
      {"co%64e=a", "code", std::nullopt},
      {"code=a=b", "code", "a=b"},
      {"xcode=a&code=b", "code", "b"},
      {"=a&code=b", "", "a"},
      {"error=x&code=y", "code", "y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(param(c.query, c.name), c.value) << c.query << " / " << c.name;
  }
}

TEST(WhiteSpace, TrimsAndSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\nbox one\r\n"), "box one");
  // Non-breaking, ideographic and line-separator spaces are trimmed like ASCII ones.
  EXPECT_EQ(trim_white_space("\u00A0\u3000name\u2028"), "name");
  EXPECT_EQ(trim_white_space(" \n\t "), "");
  // Runs of mixed white space, including a non-breaking space, separate the pieces, and the line
  // ending is dropped.
  const auto pieces = split_white_space("  GET \t /cb?x=1\u00A0HTTP/1.1\r\n");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "GET");
  EXPECT_EQ(pieces[1], "/cb?x=1");
  EXPECT_EQ(pieces[2], "HTTP/1.1");
}

}  // namespace
}  // namespace pexil::devicelink
