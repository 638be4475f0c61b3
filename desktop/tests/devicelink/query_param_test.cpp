/*
 * Checks param, which finds a named piece of a URL query and decodes its value. A '+' becomes a
 * space, and %XX escapes become bytes in either letter case. Malformed escapes stay as written,
 * and the decoded bytes are read as UTF-8 with each invalid sequence replaced by U+FFFD. It also
 * checks which piece is chosen: the first whose raw name equals the asked name exactly, skipping
 * pieces without '='.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devicelink/query_param.hpp"

namespace pexil::devicelink {
namespace {

TEST(Param, DecodesTheRawValue) {
  struct Case {
    std::string raw;
    std::string decoded;
  };
  // Worked cases: "%2B" gives a literal '+', not a space. In "%%41" the first '%' is kept because
  // "%4" is not a full escape, and "%41" then gives 'A'. "%ED%A0%80" encodes a UTF-16 surrogate,
  // which UTF-8 forbids, so each of its three bytes becomes its own replacement character.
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
    EXPECT_EQ(param("v=" + c.raw, "v"), std::optional<std::string>(c.decoded)) << c.raw;
  }
}

TEST(Param, TakesTheFirstPieceWhoseNameMatchesExactly) {
  struct Case {
    std::string query;
    std::string name;
    std::optional<std::string> value;
  };
  // A piece with no '=' is skipped, so "code&code=x" gives "x" and "code" alone gives nothing,
  // while "code=" gives an empty value. Names are compared undecoded and case-sensitively, so
  // "co%64e" and "Code" never match. Only the first '=' splits the name from the value.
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

}  // namespace
}  // namespace pexil::devicelink
