#pragma once
// Which folder an update may replace: the Linux form of the application bundle. It is a
// folder named exactly "Pexil" that holds the program at `bin/Pexil`, as the macOS bundle is
// the folder named "Pexil.app". Paths are compared resolved (links followed), so a link named
// "Pexil" that leads elsewhere is judged by where it leads.
//
// Never replaced, whatever the executable's path says: the root folder, the user's home
// folder and every folder above it, and the system's prefixes (/usr, /usr/local, /opt, /bin
// and the like). None of them is named "Pexil" except a home folder that happens to be, which
// is refused by itself. A program anywhere else was installed some other way (a package, a
// `cmake --install`, a copy into ~/.local/bin) and is updated the way it was installed.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace pexil::updater {

// The name of every install folder, and of the one folder an update archive holds.
inline constexpr std::string_view kInstallFolderName = "Pexil";

// The user's home folder: $HOME when set, else the password database's entry; empty when
// neither names one.
std::filesystem::path home_folder();

// Whether nothing of the updater may ever move or delete `folder` (resolved first): the root,
// a system prefix, the home folder or a folder above it, or a relative path.
bool never_replaced(const std::filesystem::path& folder);

// The install folder, resolved, of the program at `executable`: `<folder>/bin/<program>` with
// `<folder>` named "Pexil" and not a folder that is never replaced. Otherwise fails with a text
// that says where the program lies and that it is updated the way it was installed. Parts of
// the path that do not exist are taken as written.
Result<std::filesystem::path> install_folder_of(const std::filesystem::path& executable);

}  // namespace pexil::updater
