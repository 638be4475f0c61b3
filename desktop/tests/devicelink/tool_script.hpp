#pragma once
// Stand-ins for the tools the device link starts (the host name tool): shell scripts written
// into a test's temporary folder.

#include <filesystem>
#include <string>

#include "temp_folder.hpp"

namespace pexil::devicelink::testing {

// Writes an executable shell script into the folder and returns its path.
inline std::string write_script(const pexil::testing::TempFolder& folder, const std::string& name,
                                const std::string& body) {
  folder.write(name, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(
      folder / name,
      std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
          std::filesystem::perms::others_exec,
      std::filesystem::perm_options::replace);
  return (folder / name).string();
}

}  // namespace pexil::devicelink::testing
