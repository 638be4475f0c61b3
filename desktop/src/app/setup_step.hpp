#pragma once
// The set-up step: run once by the shell, on the main thread, when its loop is ready. An
// error ends the start-up ("Failed to setup app: …", status 101).

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/shell_handle.hpp"

namespace pexil::app {

inline constexpr std::string_view kStartLine = "Starting Pexil desktop v0.1.0";

// What the set-up step reaches outside the shell, replaceable by tests.
struct SetupParts {
  // The executable's path; empty when it cannot be read.
  std::function<std::string()> executable_path;
  // Starts the periodic update checker and returns at once.
  std::function<void(const shell::ShellHandle&)> start_update_checker;

  // /proc/self/exe and the updater's own checker.
  static SetupParts real();
};

// In order: the development identity, the menu bar (its failure ends the step with that
// error), the start line, the dark theme of "main" when it exists (its failure ignored),
// and the update checker when the configuration has an updater.
Result<void> setup_step(const shell::ShellHandle& handle);
Result<void> setup_step_with(const shell::ShellHandle& handle, const SetupParts& parts);

}  // namespace pexil::app
