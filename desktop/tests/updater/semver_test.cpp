/*
 * Tests the version helpers: parse_semver accepts strict semantic-version text only and to_text
 * writes an accepted version back byte for byte, strip_leading_v drops lower-case v prefixes, and
 * compare orders two versions.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace pexil::updater {
namespace {

TEST(SemVer, ParsesAndWritesBackCanonicalText) {
  // 18446744073709551615 is the largest 64-bit unsigned value, so it is the biggest major number
  // that still parses.
  for (const char* text : {"0.2.9", "0.3.0-beta.1", "1.2.3+build.5", "1.0.0-rc.1+sha.abc",
                           "18446744073709551615.0.0", "1.0.0-0.3.7", "1.0.0-x-y-z.--"}) {
    auto version = parse_semver(text);
    ASSERT_TRUE(version) << text;
    EXPECT_EQ(to_text(*version), text);
  }
}

TEST(SemVer, RefusesWhatSemVerDoesNotAllow) {
  // Leading zeros, empty identifiers, underscores, surrounding spaces, a "v" prefix and
  // 18446744073709551616, one past the 64-bit range, must all be refused.
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-01",
        "1.2.3-a..b", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "v1.2.3", "18446744073709551616.0.0",
        "-1.2.3", "1.2.3-beta+", "a.b.c"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

TEST(SemVer, LeadingVCharactersAreStripped) {
  EXPECT_EQ(strip_leading_v("v0.3.0"), "0.3.0");
  EXPECT_EQ(strip_leading_v("vvv0.3.0"), "0.3.0");
  EXPECT_EQ(strip_leading_v("0.3.0"), "0.3.0");
  // Only a lower-case v is stripped; an upper-case V stays in the text.
  EXPECT_EQ(strip_leading_v("V0.3.0"), "V0.3.0");
}

TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {"0.2.9",         "0.3.0-alpha",   "0.3.0-alpha.1", "0.3.0-alpha.beta",
                             "0.3.0-beta",    "0.3.0-beta.2",  "0.3.0-beta.11", "0.3.0-rc.1",
                             "0.3.0",         "0.3.0+build.1", "0.3.0+build.2", "0.3.0+build.10",
                             "0.3.0+build.a", "0.3.1",         "0.10.0",        "1.0.0"};
  // Numeric identifiers compare as numbers (beta.2 < beta.11, build.2 < build.10) and rank below
  // alphanumeric ones (build.10 < build.a); a release outranks its pre-releases, and build
  // metadata then orders versions of equal precedence, so 0.3.0 < 0.3.0+build.1.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = *parse_semver(ascending[i]);
    auto higher = *parse_semver(ascending[i + 1]);
    EXPECT_LT(compare(lower, higher), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare(higher, lower), 0) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_EQ(compare(lower, lower), 0) << ascending[i];
  }
}

// A pre-release ranks above the previous release and below its own release.
TEST(SemVer, PreReleaseOfTheRunningVersionIsNotNewer) {
  EXPECT_GT(compare(*parse_semver("0.3.0-beta.1"), *parse_semver("0.2.9")), 0);
  EXPECT_LT(compare(*parse_semver("0.3.0-beta.1"), *parse_semver("0.3.0")), 0);
}

}  // namespace
}  // namespace pexil::updater
