#pragma once
// The set-up step: run once by the shell, on the main thread, when its loop is ready. An
// error ends the start-up ("Failed to setup app: …", status 101).

#include "base/result.hpp"
#include "shell/shell_handle.hpp"

namespace pexil::app {

Result<void> setup_step(const shell::ShellHandle& handle);

}  // namespace pexil::app
