#include "app/lifecycle.hpp"

#include <unistd.h>

#include <cstdlib>

#include "base/log.hpp"

namespace pexil::app {
void hard_exit(int status) {
  ::_exit(status);
}

void end_process(const ExitFunction& exit, int status) {
  exit(status);
  std::abort();
}

void on_window_event(const shell::ShellHandle& handle, const shell::WindowEvent& event) {
  if (event.kind == shell::WindowEvent::Kind::kCloseRequested && event.label == "main") {
    handle.exit(0);
  }
}

void on_run_event(const shell::ShellHandle& handle, const shell::RunEvent& event,
                  const ExitFunction& exit) {
  if (event.kind != shell::RunEvent::Kind::kExitRequested) {
    return;
  }
  // A restart passes untouched: the shell ends its loop and starts the program again.
  if (event.exit_code == shell::kRestartExitCode) {
    return;
  }
  // Best effort: an exit that could not save the state still exits.
  (void)handle.backend().save_window_state();
  log::info(log::kLib, "Lifecycle: hard-exit (skipping web-view teardown)");
  end_process(exit, event.exit_code.value_or(0));
}

}  // namespace pexil::app
