#include "updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fd.hpp"
#include "updater/archive.hpp"

extern char** environ;

namespace pexil::updater {
namespace {

namespace fs = std::filesystem;

// Where the program lies inside an install folder.
constexpr std::string_view kProgramFolder = "bin";
constexpr std::string_view kProgramName = "Pexil";
constexpr std::string_view kMissingProgramText = "the update does not contain bin/Pexil";

// The program as a regular file with an execute bit, reached without following links.
Result<void> check_holds_program(const fs::path& folder) {
  Fd bin(open((folder / kProgramFolder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!bin.valid() ||
      fstatat(bin.get(), std::string(kProgramName).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode) || (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
    return fail(std::string(kMissingProgramText));
  }
  return {};
}

enum class Exchange { kDone, kUnsupported, kFailed };

Exchange exchange_folders(const fs::path& a, const fs::path& b, int& error) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
    return Exchange::kDone;
  }
  error = errno;
  // File systems without the exchange (and kernels before 3.15) answer with these.
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ? Exchange::kUnsupported
                                                                   : Exchange::kFailed;
}

// The temporary folder, removed when the installation ends unless the previous install
// folder was left inside it.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(fs::path path) : path_(std::move(path)) {}
  ~TemporaryFolder() {
    if (!kept_) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

Result<fs::path> make_temporary_folder(const fs::path& base) {
  std::string pattern = (base / ".pexil-update-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return fail(os_error_text(errno));
  }
  return fs::path(pattern);
}

Result<dev_t> device_of(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return fail(os_error_text(errno));
  }
  return info.st_dev;
}

bool default_folder_writable(const fs::path& folder) {
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Puts `bundle` in the place of `folder`; the previous folder ends at `bundle` (exchanged)
// or at `previous` (moved aside), both inside the temporary folder.
Result<void> replace(const fs::path& bundle, const fs::path& folder, const fs::path& previous,
                     const InstallEnvironment& environment, bool parent_writable) {
  if (!parent_writable) {
    return replace_with_privileges(environment.privileged_runner, bundle, folder, previous);
  }
  int error = 0;
  switch (exchange_folders(bundle, folder, error)) {
    case Exchange::kDone:
      return {};
    case Exchange::kFailed:
      return fail(os_error_text(error));
    case Exchange::kUnsupported:
      break;
  }
  return replace_by_moving_aside(bundle, folder, previous, [](const char* from, const char* to) {
    return ::rename(from, to);
  });
}

}  // namespace

Result<fs::path> install_folder_of(const fs::path& executable) {
  auto bin = executable.parent_path();
  if (bin.filename() != "bin" || bin.parent_path().empty()) {
    return fail("the running program " + executable.string() +
                " does not lie in the bin folder of an install folder");
  }
  return bin.parent_path();
}

Result<void> replace_by_moving_aside(const fs::path& replacement, const fs::path& target,
                                     const fs::path& aside, const RenameFunction& rename_function) {
  if (rename_function(target.c_str(), aside.c_str()) != 0) {
    return fail(os_error_text(errno));
  }
  if (rename_function(replacement.c_str(), target.c_str()) != 0) {
    int error = errno;
    if (rename_function(aside.c_str(), target.c_str()) != 0) {
      return fail(
          "failed to install the update and to restore the previous app, which was left at " +
          aside.string());
    }
    return fail(os_error_text(error));
  }
  return {};
}

Result<void> replace_with_privileges(const std::string& runner, const fs::path& replacement,
                                     const fs::path& target, const fs::path& aside) {
  // The paths travel as arguments, never inside the script's text, so no quoting is needed.
  static constexpr const char* kScript =
      "mv -T -- \"$2\" \"$3\" || exit 1\n"
      "if ! mv -T -- \"$1\" \"$2\"; then mv -T -- \"$3\" \"$2\"; exit 1; fi\n"
      "rm -rf -- \"$3\"\n";
  std::vector<std::string> arguments = {runner,          "/bin/sh",     "-c",
                                        kScript,         "sh",          replacement.string(),
                                        target.string(), aside.string()};
  std::vector<char*> argv;
  for (auto& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, runner.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return fail("Failed to move the new app into place");
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail("Failed to move the new app into place");
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail("Failed to move the new app into place");
  }
  return {};
}

Result<void> install_update_archive(std::span<const std::uint8_t> archive,
                                    const InstallEnvironment& environment) {
  auto folder = install_folder_of(environment.executable);
  if (!folder) {
    return std::move(folder).take_error();
  }
  const fs::path parent = folder->parent_path();
  auto folder_device = device_of(*folder);
  if (!folder_device) {
    return std::move(folder_device).take_error();
  }
  fs::path base;
  if (auto temp_device = device_of(environment.temp_dir);
      temp_device && *temp_device == *folder_device) {
    base = environment.temp_dir;
  } else if (auto parent_device = device_of(parent);
             parent_device && *parent_device == *folder_device) {
    base = parent;
  } else {
    return fail("temp directory is not on the same mount point as the app");
  }
  auto made = make_temporary_folder(base);
  if (!made) {
    return std::move(made).take_error();
  }
  TemporaryFolder temporary(*made);
  const fs::path bundle = temporary.path() / "bundle";
  const fs::path previous = temporary.path() / "previous";
  if (mkdir(bundle.c_str(), 0700) != 0) {
    return fail(os_error_text(errno));
  }
  if (auto unpacked = unpack_update_archive(archive, bundle); !unpacked) {
    return unpacked;
  }
  if (auto runnable = check_holds_program(bundle); !runnable) {
    return runnable;
  }
  // The new folder takes the permissions of the one it replaces (mkdir made it private).
  struct stat folder_info {};
  if (stat(folder->c_str(), &folder_info) != 0 ||
      chmod(bundle.c_str(), folder_info.st_mode & 07777) != 0) {
    return fail(os_error_text(errno));
  }

  const auto& writable =
      environment.folder_writable ? environment.folder_writable : default_folder_writable;
  auto replaced = replace(bundle, *folder, previous, environment, writable(parent));
  // When putting the previous folder back failed, it still lies inside the temporary one,
  // which must then stay.
  if (std::error_code ignored; !replaced && fs::exists(previous, ignored)) {
    temporary.keep();
  }
  return replaced;
}

}  // namespace pexil::updater
