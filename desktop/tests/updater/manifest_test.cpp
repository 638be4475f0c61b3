/*
 * Tests the reading of release manifests. `read_manifest` turns a parsed JSON object into a
 * version and its downloads, or into an error text. `is_rfc3339` checks publication times, and
 * `pick_download` picks a download for a list of platform keys tried in order. Each test builds
 * the manifest as an nlohmann::json literal and checks either the parsed value or the exact error
 * string. A reworded message therefore needs its expected text changed here too.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

namespace pexil::updater {
namespace {

using nlohmann::json;

// The order matters: `pick_download` tries these keys front to back, so "darwin-aarch64-app" wins
// whenever both keys are present.
const std::vector<std::string> kDarwinKeys = {"darwin-aarch64-app", "darwin-aarch64"};

// Builds a minimal valid platform object; the signature is made from the URL so each entry stays
// distinct.
json platform_entry(const std::string& url) {
  return {{"url", url}, {"signature", "sig of " + url}};
}

// "name" stands in for "version", and the leading "v" is removed before the text is read as a
// semantic version.
TEST(Manifest, NameStandsForVersionAndLeadingVIsDropped) {
  auto read =
      read_manifest({{"name", "v0.3.0"}, {"url", "https://h/a.tar.gz"}, {"signature", "s"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(to_text(read->version), "0.3.0");
}

// "name" and "version" count as one field, so giving both is reported as a duplicate `version`.
TEST(Manifest, VersionAndNameTogetherFail) {
  auto read = read_manifest(
      {{"version", "0.3.0"}, {"name", "0.3.0"}, {"url", "https://h/a"}, {"signature", "s"}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "duplicate field `version`");
}

// Raw JSON text is used because an initializer list cannot hold a key twice; parsing keeps only
// the last "version", so `read_manifest` sees 0.4.0.
TEST(Manifest, MemberWrittenTwiceCountsOnceWithItsLastValue) {
  auto body =
      json::parse(R"({"version":"0.1.0","version":"0.4.0","url":"https://h/a","signature":"s"})");
  auto read = read_manifest(body);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(to_text(read->version), "0.4.0");
}

// Each case has one fault, and the error must name it exactly. The platform cases also show that
// top-level url and signature are not required once "platforms" is given.
TEST(Manifest, FailuresNameTheProblem) {
  struct Case {
    json manifest;
    std::string text;
  };
  const Case cases[] = {
      {{{"url", "https://h/a"}, {"signature", "s"}}, "missing field `version`"},
      {{{"version", 3}, {"url", "https://h/a"}, {"signature", "s"}},
       "invalid type for field `version`: a number, expected a semantic version string"},
      {{{"version", "0.3"}, {"url", "https://h/a"}, {"signature", "s"}},
       "invalid value for field `version`: `0.3` is not a semantic version"},
      {{{"version", "0.3.0"}, {"signature", "s"}},
       "the `url` field was not set on the updater response"},
      {{{"version", "0.3.0"}, {"url", "https://h/a"}},
       "the `signature` field was not set on the updater response"},
      {{{"version", "0.3.0"},
        {"url", "https://h/a"},
        {"signature", "s"},
        {"pub_date", "yesterday"}},
       "invalid value for field `pub_date`: `yesterday` is not an RFC 3339 date-time"},
      {{{"version", "0.3.0"}, {"platforms", {{"darwin-aarch64", {{"signature", "s"}}}}}},
       "missing field `url` in the `platforms` entry `darwin-aarch64`"},
      {{{"version", "0.3.0"}, {"platforms", {{"darwin-aarch64", {{"url", "https://h/a"}}}}}},
       "missing field `signature` in the `platforms` entry `darwin-aarch64`"},
      {{{"version", "0.3.0"}, {"url", "a.tar.gz"}, {"signature", "s"}},
       "invalid value for field `url`: `a.tar.gz` is not an absolute URL"},
      {json::array(), "invalid type: an array, expected a release manifest object"},
  };
  for (const auto& c : cases) {
    auto read = read_manifest(c.manifest);
    // The dumped manifest identifies which case failed, since all cases share one loop.
    ASSERT_FALSE(read) << c.manifest.dump();
    EXPECT_EQ(read.error(), c.text) << c.manifest.dump();
  }
}

TEST(Manifest, PublicationTimeMustBeRfc3339) {
  // Accepted forms include lowercase separators, the leap day of 2024, fractional seconds with an
  // offset, and second 60 with a negative offset.
  for (const char* good : {"2026-01-31T09:05:07Z", "2026-01-31t09:05:07z", "2024-02-29T00:00:00Z",
                           "2026-01-31T09:05:07.123+01:00", "2026-12-31T23:59:60-05:30"}) {
    EXPECT_TRUE(is_rfc3339(good)) << good;
  }
  // Rejected forms include a date alone, a space separator, no offset, month 13, Feb 29 of
  // non-leap 2025, hour 24, a dot with no digits, an offset without a colon, a trailing space and
  // an RFC 1123 date.
  for (const char* bad : {"2026-01-31", "2026-01-31 09:05:07Z", "2026-01-31T09:05:07",
                          "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2026-01-31T24:00:00Z",
                          "2026-01-31T09:05:07.Z", "2026-01-31T09:05:07+0100",
                          "2026-01-31T09:05:07+01:00 ", "Sat, 31 Jan 2026 09:05:07 GMT"}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

TEST(Manifest, PlatformEntryOfTheFirstPresentKeyIsUsed) {
  auto both = read_manifest({{"version", "0.3.0"},
                             {"platforms",
                              {{"darwin-aarch64", platform_entry("https://h/plain")},
                               {"darwin-aarch64-app", platform_entry("https://h/app")}}}});
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(pick_download(*both, kDarwinKeys)->url, "https://h/app");

  auto plain_only =
      read_manifest({{"version", "0.3.0"},
                     {"platforms", {{"darwin-aarch64", platform_entry("https://h/plain")}}}});
  ASSERT_TRUE(plain_only);
  EXPECT_EQ(pick_download(*plain_only, kDarwinKeys)->url, "https://h/plain");
}

// Once "platforms" exists, the top-level url is not used as a fallback, even when no key matches.
TEST(Manifest, TopLevelDownloadIsIgnoredWhenPlatformsArePresent) {
  auto read = read_manifest({{"version", "0.3.0"},
                             {"url", "https://h/top"},
                             {"platforms", {{"darwin-aarch64", platform_entry("https://h/p")}}}});
  ASSERT_TRUE(read);
  EXPECT_EQ(pick_download(*read, kDarwinKeys)->url, "https://h/p");
}

// The error lists every tried key, quoted and in the order given, which tells users which platform
// names to publish.
TEST(Manifest, MissingPlatformNamesTheTriedKeys) {
  auto read = read_manifest(
      {{"version", "0.3.0"}, {"platforms", {{"darwin-x86_64", platform_entry("https://h/x")}}}});
  ASSERT_TRUE(read);
  auto picked = pick_download(*read, kDarwinKeys);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error(),
            "None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were "
            "found in the response `platforms` object");
}

}  // namespace
}  // namespace pexil::updater
