#pragma once
// Installation of a verified update archive over the running install folder
// (`Pexil/bin/Pexil`, see install_folder.hpp): unpacked into a temporary folder on the same file
// system, then put in the place of the running folder, exchanged in one step where the file system
// allows it, else moved aside and back. When the user may not change the folder that holds
// the install folder, the move runs with administrator rights through pkexec; that step
// gives the new folder the owner and group of the one it replaces.
//
// A folder that does not hold `bin/Pexil` as a regular, executable file is never put in
// place, and a folder that install_folder.hpp says is never replaced (the root, a system
// prefix, the home folder) is refused before anything moves, by every function here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "updater/install_folder.hpp"

namespace pexil::updater {

struct InstallEnvironment {
  std::filesystem::path executable;  // the running program, <folder>/bin/Pexil
  std::filesystem::path temp_dir;    // the system's temporary folder
  // The program that runs a command with administrator rights after asking the user.
  std::string privileged_runner = "pkexec";
  // Whether the user may change the folder that holds the install folder.
  std::function<bool(const std::filesystem::path&)> folder_writable;
};

// Replaces the install folder of `environment.executable` (install_folder_of); anything else
// is refused before the archive is unpacked, and so is an archive that does not hold its files
// in one folder named "Pexil".
Result<void> install_update_archive(std::span<const std::uint8_t> archive,
                                    const InstallEnvironment& environment);

// The move-aside replacement, exposed for tests with a rename of their choosing: `target`
// goes to `aside`, `replacement` to `target`, and on failure `aside` goes back.
using RenameFunction = std::function<int(const char* from, const char* to)>;
Result<void> replace_by_moving_aside(const std::filesystem::path& replacement,
                                     const std::filesystem::path& target,
                                     const std::filesystem::path& aside,
                                     const RenameFunction& rename_function);

// The privileged replacement, run through `runner` (pkexec) as root. The replacement first
// moves into a staging folder that root makes next to `target`, out of the user's reach,
// and the folder that takes `target`'s place is a fresh copy of it made there, so that no
// handle the user kept on the unpacked files reaches the installed ones. The copy gets
// `target`'s owner and group (symbolic links are changed themselves, never followed) and
// mode; the entries inside it keep their modes less group and others write, set-user-ID and
// set-group-ID bits and any access control list. It must hold the program; then the two
// folders trade places, the previous one being put back when the new one cannot move in.
Result<void> replace_with_privileges(const std::string& runner,
                                     const std::filesystem::path& replacement,
                                     const std::filesystem::path& target);

}  // namespace pexil::updater
