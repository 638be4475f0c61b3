/*
 * Turns the names uname reports into the manifest's platform keys, and formats key lists for
 * failure texts.
 */
#include "updater/platform.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>

namespace pexil::updater {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is given an unsigned char, because passing a negative char value to it is undefined.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Platform platform_from_uname(std::string_view sysname, std::string_view machine) {
  Platform platform{lower(sysname), lower(machine)};
  if (platform.arch == "arm64") {
    platform.arch = "aarch64";
  } else if (platform.arch == "amd64") {
    platform.arch = "x86_64";
  }
  return platform;
}

Platform running_platform() {
  utsname names{};
  if (uname(&names) != 0) {
    // If uname fails, the result falls back to linux x86_64 instead of reporting an error.
    return {"linux", "x86_64"};
  }
  return platform_from_uname(names.sysname, names.machine);
}

std::vector<std::string> platform_keys(const Platform& platform) {
  // Example: {"linux", "aarch64"} gives ["linux-aarch64-app", "linux-aarch64"].
  std::string base = platform.os + "-" + platform.arch;
  return {base + "-app", base};
}

std::string quoted_key_list(const std::vector<std::string>& keys) {
  std::string text = "[";
  // Example: the keys a and b give ["a", "b"], quotes included; an empty list gives "[]".
  for (std::size_t i = 0; i < keys.size(); ++i) {
    text += (i == 0 ? "\"" : ", \"") + keys[i] + "\"";
  }
  return text + "]";
}

}  // namespace pexil::updater
