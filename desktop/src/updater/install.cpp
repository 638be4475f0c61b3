#include "updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fd.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "updater/archive.hpp"

extern char** environ;

namespace pexil::updater {
namespace {

namespace fs = std::filesystem;

// Where the program lies inside an install folder.
constexpr std::string_view kProgramFolder = "bin";
constexpr std::string_view kProgramName = "Pexil";
constexpr std::string_view kMissingProgramText = "the update does not contain bin/Pexil";
constexpr std::string_view kPrivilegedMoveFailedText = "Failed to move the new app into place";
// Inside the privileged step's staging folder: where the previous install folder waits.
constexpr std::string_view kStagedPrevious = "previous";

// Exit statuses of the privileged script that name the step that failed; any other failure,
// and the runner's own (a refusal, no runner), stays "Failed to move the new app into place".
// Apart from 126 and 127, which pkexec itself uses.
constexpr int kMissingProgramStatus = 20;
constexpr int kRestoreFailedStatus = 21;

// The last check before a folder moves: whatever called, the root, a system prefix and the
// home folder stay where they are.
Result<void> check_may_replace(const fs::path& target) {
  if (never_replaced(target)) {
    return fail("refused to replace " + target.string() +
                ", which is the root, a system folder or the home folder");
  }
  return {};
}

Error restore_failed(const fs::path& left_at) {
  return fail("failed to install the update and to restore the previous app, which was left at " +
              left_at.string());
}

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

// The privileged step, run as root through pkexec with the arguments: the unpacked tree,
// the install folder, the staging folder to create next to it. The user who asked for it
// owns the unpacked tree and the folder around it and may change both while the script
// runs, so the tree is first moved into the staging folder, which only root can reach, and
// every later step works on paths inside it. Its folders then keep only root's write
// access, so a handle the user kept on one can no longer add or swap entries; the copy that
// root makes of it inside the staging folder, and that goes in place, is out of reach of
// any handle the user kept on a file.
constexpr std::string_view kPrivilegedScript = R"sh(
PATH=/usr/sbin:/usr/bin:/sbin:/bin
umask 022
replacement=$1 target=$2 staging=$3
invoker=${PKEXEC_UID:-$(id -u)}
discard() { cd / && rm -rf -- "$staging"; }
cd -P -- "$(dirname -- "$replacement")" || exit 1
[ "$(stat -c %u .)" = "$invoker" ] || exit 1
mkdir -m 0700 -- "$staging" || exit 1
mv -T -- "$(basename -- "$replacement")" "$staging/incoming" || { discard; exit 1; }
cd -- "$staging" && [ -d incoming ] && [ ! -L incoming ] || { discard; exit 1; }
# Each folder is taken before its entries are read, so nothing added on the way escapes.
me=$(id -u):$(id -g)
find incoming -type d -exec chown -h "$me" {} \; -exec chmod go-w {} \; || { discard; exit 1; }
[ -z "$(find incoming -type d \( ! -user "${me%:*}" -o -perm /022 \) -print -quit)" ] ||
  { discard; exit 1; }
# Modes come from the tree less the mask (group and others write), never with its access
# control lists.
cp -RP --preserve=timestamps,links -- incoming new || { discard; exit 1; }
[ -z "$(find new ! -type f ! -type d ! -type l -print -quit)" ] || { discard; exit 1; }
mode=$(stat -c %a -- "$target") && owner=$(stat -c %u:%g -- "$target") || { discard; exit 1; }
chown -R -h -- "$owner" new && find new ! -type l -exec chmod ug-s {} + &&
  chmod "$mode" new || { discard; exit 1; }
[ -d "new/$program_folder" ] && [ ! -L "new/$program_folder" ] &&
  [ -f "new/$program" ] && [ ! -L "new/$program" ] && [ -x "new/$program" ] ||
  { discard; exit "$missing_program"; }
mv -T -- "$target" "$previous" || { discard; exit 1; }
if ! mv -T -- new "$target"; then
  mv -T -- "$previous" "$target" || exit "$restore_failed"
  discard
  exit 1
fi
discard
)sh";

std::string privileged_script() {
  return "program_folder=" + std::string(kProgramFolder) +
         " program=" + std::string(kProgramFolder) + "/" + std::string(kProgramName) +
         " missing_program=" + std::to_string(kMissingProgramStatus) +
         " restore_failed=" + std::to_string(kRestoreFailedStatus) +
         " previous=" + std::string(kStagedPrevious) + std::string(kPrivilegedScript);
}

// A fresh name next to `target` for the privileged step's staging folder; the script
// creates it and fails when anything already lies there.
Result<fs::path> staging_path_for(const fs::path& target) {
  std::array<std::uint8_t, 8> bytes{};
  if (auto filled = crypto::fill_random(bytes); !filled) {
    return std::move(filled).take_error();
  }
  return target.parent_path() / (".pexil-install-" + crypto::hex(bytes));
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
// or at `previous` (moved aside), both inside the temporary folder, or, through the
// privileged step, inside that step's own staging folder.
Result<void> replace(const fs::path& bundle, const fs::path& folder, const fs::path& previous,
                     const InstallEnvironment& environment, bool parent_writable) {
  if (!parent_writable) {
    return replace_with_privileges(environment.privileged_runner, bundle, folder);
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

Result<void> replace_by_moving_aside(const fs::path& replacement, const fs::path& target,
                                     const fs::path& aside, const RenameFunction& rename_function) {
  if (auto allowed = check_may_replace(target); !allowed) {
    return allowed;
  }
  if (rename_function(target.c_str(), aside.c_str()) != 0) {
    return fail(os_error_text(errno));
  }
  if (rename_function(replacement.c_str(), target.c_str()) != 0) {
    int error = errno;
    if (rename_function(aside.c_str(), target.c_str()) != 0) {
      return restore_failed(aside);
    }
    return fail(os_error_text(error));
  }
  return {};
}

Result<void> replace_with_privileges(const std::string& runner, const fs::path& replacement,
                                     const fs::path& target) {
  if (auto allowed = check_may_replace(target); !allowed) {
    return allowed;
  }
  auto staging = staging_path_for(target);
  if (!staging) {
    return std::move(staging).take_error();
  }
  // The paths travel as arguments, never inside the script's text, so no quoting is needed.
  std::vector<std::string> arguments = {
      runner,          "/bin/sh",        "-c", privileged_script(), "sh", replacement.string(),
      target.string(), staging->string()};
  std::vector<char*> argv;
  for (auto& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, runner.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return fail(std::string(kPrivilegedMoveFailedText));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail(std::string(kPrivilegedMoveFailedText));
    }
  }
  if (!WIFEXITED(status)) {
    return fail(std::string(kPrivilegedMoveFailedText));
  }
  switch (WEXITSTATUS(status)) {
    case 0:
      return {};
    case kMissingProgramStatus:
      return fail(std::string(kMissingProgramText));
    case kRestoreFailedStatus:
      return restore_failed(*staging / kStagedPrevious);
    default:
      return fail(std::string(kPrivilegedMoveFailedText));
  }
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
