#pragma once
// Whether this process runs inside a network namespace of its own (scripts/in-netns): every
// test and benchmark that sends multicast DNS or mesh traffic checks it first, so that
// nothing ever reaches the host's network.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pexil::testing {

// Interfaces the tests create themselves start with this prefix.
inline constexpr const char* kTestInterfacePrefix = "pxt";

// True when PEXIL_IN_NETNS=1 and /sys/class/net lists only lo and the tests' own interfaces.
inline bool in_private_namespace() {
  const char* flag = std::getenv("PEXIL_IN_NETNS");
  if (flag == nullptr || std::string(flag) != "1") {
    return false;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
    const std::string name = entry.path().filename().string();
    if (name != "lo" && name.rfind(kTestInterfacePrefix, 0) != 0) {
      return false;
    }
  }
  return !error;
}

}  // namespace pexil::testing
