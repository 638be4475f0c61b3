#include "updater/install_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace pexil::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgramFolderName = "bin";

// Folders of the system that hold other programs' files; an update that took one of them for
// its own would replace every program in it.
constexpr std::array<std::string_view, 16> kSystemFolders = {
    "/bin",  "/boot", "/etc", "/home", "/lib",     "/lib64",     "/opt",           "/root",
    "/sbin", "/srv",  "/tmp", "/usr",  "/usr/bin", "/usr/local", "/usr/local/bin", "/var"};

// Resolves what exists of an absolute path and keeps the rest as written, without a trailing
// separator; a path that cannot be read at all is kept as written, so it is still judged by
// its form.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path result = fs::weakly_canonical(path, error);
  if (error) {
    result = path.lexically_normal();
  }
  return result.has_filename() ? result : result.parent_path();
}

// Whether `inner` is `outer` or lies below it.
bool is_within(const fs::path& inner, const fs::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

}  // namespace

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

bool never_replaced(const fs::path& folder) {
  if (!folder.is_absolute()) {
    return true;
  }
  const fs::path place = resolved(folder);
  if (place == place.root_path()) {
    return true;
  }
  for (std::string_view system_folder : kSystemFolders) {
    if (place == fs::path(system_folder)) {
      return true;
    }
  }
  const fs::path home = home_folder();
  return home.is_absolute() && is_within(resolved(home), place);
}

Result<fs::path> install_folder_of(const fs::path& executable) {
  const fs::path program = executable.is_absolute() ? resolved(executable) : executable;
  const fs::path bin = program.parent_path();
  const fs::path folder = bin.parent_path();
  if (!program.is_absolute() || bin.filename() != kProgramFolderName ||
      folder.filename() != kInstallFolderName || never_replaced(folder)) {
    return fail("the program lies at " + program.string() +
                ", which is not in a Pexil install folder (a folder named Pexil that holds "
                "bin/Pexil, other than / and the home folder), so updates never replace it; "
                "update it the way it was installed");
  }
  return folder;
}

}  // namespace pexil::updater
