#pragma once
// The platform keys of a release manifest, derived from the running system: the operating
// system and the processor as release servers spell them, then the bundle kind.

#include <string>
#include <string_view>
#include <vector>

namespace pexil::updater {

struct Platform {
  std::string os;    // "linux", "darwin", …
  std::string arch;  // "x86_64", "aarch64", …
};

// From the names the kernel reports (uname's sysname and machine): "Linux" becomes
// "linux", "Darwin" becomes "darwin", "arm64" becomes "aarch64", "amd64" becomes "x86_64".
Platform platform_from_uname(std::string_view sysname, std::string_view machine);
Platform running_platform();

// The keys in the order they are tried: "<os>-<arch>-app", then "<os>-<arch>".
std::vector<std::string> platform_keys(const Platform& platform);

// The fallback-platforms list as failure texts show it: ["a", "b"].
std::string quoted_key_list(const std::vector<std::string>& keys);

}  // namespace pexil::updater
