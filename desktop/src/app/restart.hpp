#pragma once
// Restarting: the executable's path is read once at start, because an update may replace
// the file behind /proc/self/exe before the restart asks for it.

#include <string>

namespace pexil::app {

// The path /proc/self/exe names now; empty when it cannot be read.
std::string current_executable_path();

// Replaces the process with a fresh start of `path`; panics when that fails.
[[noreturn]] void restart_executable(const std::string& path);

}  // namespace pexil::app
