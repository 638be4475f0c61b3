#pragma once
// A development run (one from outside an installed copy) gets its own icon, so that it is
// told apart from an installed copy. On Linux an installed copy is the install folder that
// the updater replaces, `Pexil/bin/Pexil` (updater/install_folder.hpp), and its "Dock icon"
// is the default window icon of the process.

#include <string_view>

#include "shell/shell_handle.hpp"

namespace pexil::app {

enum class RunKind { kBundle, kDevelopment };

// A bundle run when the executable lies in an install folder that an update may replace
// (updater::install_folder_of: a folder named "Pexil" holding bin/, neither / nor the home
// folder, paths resolved); otherwise, and for an empty path (one that could not be read), a
// development run: /usr/local/bin and ~/.local/bin among them.
RunKind run_kind(std::string_view executable_path);

// Reads the executable's path from the system; see the overload below.
void apply_dev_identity(const shell::ShellHandle& handle);
// On a development run, and only on the main thread: the description's development icon
// becomes the process's default window icon (left as it was when it cannot be made into an
// image), and the development line is logged either way.
void apply_dev_identity(const shell::ShellHandle& handle, std::string_view executable_path);

}  // namespace pexil::app
