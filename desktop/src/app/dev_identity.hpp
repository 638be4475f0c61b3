#pragma once
// A development run (one from outside an application bundle) gets its own icon, so that it
// is told apart from an installed copy. On Linux the bundle's Dock icon is the default
// window icon of the process.

#include <string_view>

#include "shell/shell_handle.hpp"

namespace pexil::app {

// The part of an executable's path that marks a run from inside an application bundle.
inline constexpr std::string_view kBundleMarker = ".app/Contents/MacOS/";

enum class RunKind { kBundle, kDevelopment };

// A bundle run when the path holds the marker anywhere (case-sensitive); otherwise, and for
// an empty path (one that could not be read), a development run.
RunKind run_kind(std::string_view executable_path);

// Reads the executable's path from the system; see the overload below.
void apply_dev_identity(const shell::ShellHandle& handle);
// On a development run, and only on the main thread: the description's development icon
// becomes the process's default window icon (left as it was when it cannot be made into an
// image), and the development line is logged either way.
void apply_dev_identity(const shell::ShellHandle& handle, std::string_view executable_path);

}  // namespace pexil::app
