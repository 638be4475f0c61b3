/*
 * Checks how platform keys come from a kernel system name and machine name: the cases expect the
 * system name in lower case, arm64 read as aarch64 and amd64 as x86_64, and two keys with the
 * "-app" key first. It also checks the keys of the running machine and the text form of a quoted
 * key list.
 */
#include "updater/platform.hpp"

#include <gtest/gtest.h>

namespace pexil::updater {
namespace {

struct Derivation {
  const char* sysname;
  const char* machine;
  std::vector<std::string> keys;
};

TEST(PlatformKeys, DerivedFromTheKernelNamesWithTheAppKeyFirst) {
  const Derivation cases[] = {
      {"Linux", "x86_64", {"linux-x86_64-app", "linux-x86_64"}},
      {"Darwin", "arm64", {"darwin-aarch64-app", "darwin-aarch64"}},
      {"darwin", "aarch64", {"darwin-aarch64-app", "darwin-aarch64"}},
      {"Linux", "aarch64", {"linux-aarch64-app", "linux-aarch64"}},
      {"Linux", "amd64", {"linux-x86_64-app", "linux-x86_64"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_keys(platform_from_uname(c.sysname, c.machine)), c.keys)
        << c.sysname << " " << c.machine;
  }
}

TEST(PlatformKeys, RunningPlatformIsThisMachine) {
  auto keys = platform_keys(running_platform());
  ASSERT_EQ(keys.size(), 2u);
  // The app key must be the plain key with "-app" appended, whatever the machine.
  EXPECT_EQ(keys[0], keys[1] + "-app");
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(keys[1], "linux-x86_64");
#endif
}

TEST(PlatformKeys, ListIsQuotedAndCommaSeparated) {
  EXPECT_EQ(quoted_key_list({"darwin-aarch64-app", "darwin-aarch64"}),
            "[\"darwin-aarch64-app\", \"darwin-aarch64\"]");
}

}  // namespace
}  // namespace pexil::updater
