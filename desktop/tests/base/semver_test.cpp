// Semantic versions: the package information's version and the updater's comparisons.
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace pexil {
namespace {

// The fields are checked only when parsing succeeds. The rejected cases show that leading zeros in
// numeric parts and numeric pre-release identifiers fail, as do empty identifiers, prefixes, and
// numbers too large for 64 bits.
TEST(SemVer, ParsesAndRejects) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  const Case cases[] = {
      {"0.2.9", true, 0, 2, 9, "", ""},
      {"10.20.30", true, 10, 20, 30, "", ""},
      {"1.0.0-rc.1+build.5", true, 1, 0, 0, "rc.1", "build.5"},
      {"1.0.0-alpha-1", true, 1, 0, 0, "alpha-1", ""},
      {"1.0.0+001", true, 1, 0, 0, "", "001"},
      {"1.2", false, 0, 0, 0, "", ""},
      {"1.2.3.4", false, 0, 0, 0, "", ""},
      {"01.2.3", false, 0, 0, 0, "", ""},
      {"1.2.3-01", false, 0, 0, 0, "", ""},
      {"1.2.3-", false, 0, 0, 0, "", ""},
      {"1.2.3+", false, 0, 0, 0, "", ""},
      {"1.2.3-a..b", false, 0, 0, 0, "", ""},
      {"v1.2.3", false, 0, 0, 0, "", ""},
      {"1.2.x", false, 0, 0, 0, "", ""},
      {"99999999999999999999.0.0", false, 0, 0, 0, "", ""},
      {"", false, 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    Result<SemVer> v = parse_semver(c.text);
    EXPECT_EQ(v.ok(), c.ok) << c.text;
    if (v.ok() && c.ok) {
      EXPECT_EQ(v->major, c.major) << c.text;
      EXPECT_EQ(v->minor, c.minor) << c.text;
      EXPECT_EQ(v->patch, c.patch) << c.text;
      EXPECT_EQ(v->pre, c.pre) << c.text;
      EXPECT_EQ(v->build, c.build) << c.text;
    }
  }
}

TEST(SemVer, ParsesAndWritesBackCanonicalText) {
  // The round trip keeps pre-release and build parts exactly. It also covers 18446744073709551615,
  // the largest 64-bit value, and hyphen-only identifiers.
  for (const char* text : {"0.2.9", "0.3.0-beta.1", "1.2.3+build.5", "1.0.0-rc.1+sha.abc",
                           "18446744073709551615.0.0", "1.0.0-0.3.7", "1.0.0-x-y-z.--"}) {
    auto version = parse_semver(text);
    ASSERT_TRUE(version) << text;
    EXPECT_EQ(to_text(*version), text);
  }
}

TEST(SemVer, RefusesWhatSemVerDoesNotAllow) {
  // 18446744073709551616 is one more than the largest 64-bit value, and surrounding spaces,
  // underscores and an empty build after "+" also fail.
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-01",
        "1.2.3-a..b", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "v1.2.3", "18446744073709551616.0.0",
        "-1.2.3", "1.2.3-beta+", "a.b.c"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

// Any run of lower-case "v" is removed; upper-case "V" is left as it is.
TEST(SemVer, LeadingVCharactersAreStripped) {
  EXPECT_EQ(strip_leading_v("v0.3.0"), "0.3.0");
  EXPECT_EQ(strip_leading_v("vvv0.3.0"), "0.3.0");
  EXPECT_EQ(strip_leading_v("0.3.0"), "0.3.0");
  EXPECT_EQ(strip_leading_v("V0.3.0"), "V0.3.0");
}

TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {"0.2.9",         "0.3.0-alpha",   "0.3.0-alpha.1", "0.3.0-alpha.beta",
                             "0.3.0-beta",    "0.3.0-beta.2",  "0.3.0-beta.11", "0.3.0-rc.1",
                             "0.3.0",         "0.3.0+build.1", "0.3.0+build.2", "0.3.0+build.10",
                             "0.3.0+build.a", "0.3.1",         "0.10.0",        "1.0.0"};
  // Each adjacent pair is checked in both directions, and each version against itself.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = *parse_semver(ascending[i]);
    auto higher = *parse_semver(ascending[i + 1]);
    EXPECT_LT(compare(lower, higher), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare(higher, lower), 0) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_EQ(compare(lower, lower), 0) << ascending[i];
  }
}

TEST(SemVer, PreReleaseOfTheRunningVersionIsNotNewer) {
  // A pre-release of the next version ranks above the older release but below its own release, so
  // a running 0.3.0 does not treat 0.3.0-beta.1 as newer.
  EXPECT_GT(compare(*parse_semver("0.3.0-beta.1"), *parse_semver("0.2.9")), 0);
  EXPECT_LT(compare(*parse_semver("0.3.0-beta.1"), *parse_semver("0.3.0")), 0);
}

}  // namespace
}  // namespace pexil
