#pragma once
// The exit path: the window-event handler turns closing "main" into an exit request, and
// the run-event handler ends the process at once on every exit request but a restart.

#include <functional>

#include "shell/application.hpp"
#include "shell/shell_handle.hpp"

namespace pexil::app {

// Ends the process with a status. It must not return.
using ExitFunction = std::function<void(int status)>;

// Flushes nothing more and runs no destructor: every log record is already on disk.
[[noreturn]] void hard_exit(int status);

// Calls `exit`, and aborts should it return after all.
[[noreturn]] void end_process(const ExitFunction& exit, int status);

void on_window_event(const shell::ShellHandle& handle, const shell::WindowEvent& event);

// `exit` ends the process; it is a parameter so that tests can observe the hard exit.
void on_run_event(const shell::ShellHandle& handle, const shell::RunEvent& event,
                  const ExitFunction& exit = hard_exit);

}  // namespace pexil::app
