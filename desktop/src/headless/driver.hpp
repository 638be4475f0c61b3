#pragma once
// The driver behind `pexil-headless`: reads requests, routes each one as an invocation of
// the page of window "main" (origin local) through the real router, dispatcher and common
// facility commands, and writes answers and events.
//
// Threads: a reader thread reads and parses each line and posts it to the main loop; the
// calling thread (the process's main thread) runs the loop, so main-thread commands run
// there, and the reader runs ahead of them by at most a small window of pending lines.
//
// The loop ends when the input has closed and every call made so far has been answered or
// can no longer be (its answer channel is gone: a successful installation, which restarts,
// or a task that panicked), or when a restart is requested.

#include <cstddef>
#include <functional>
#include <memory>

#include "commands/operations.hpp"
#include "description/description.hpp"
#include "headless/line_input.hpp"
#include "headless/main_loop.hpp"
#include "shell/common_facilities.hpp"
#include "shell/task_runtime.hpp"

namespace pexil::headless {

struct DriverOptions {
  int input_fd = 0;   // not owned
  int output_fd = 1;  // not owned
  std::shared_ptr<const description::Description> description;
  // The runtime outlives the driver: tasks still running when it returns are not waited for.
  std::shared_ptr<shell::TaskRuntime> runtime;
  commands::CommandOperations operations;
  shell::FacilityServices facility_services;
  // Ends the process at once with the code (an exit request).
  std::function<void(int)> exit_process;
  std::size_t max_line = kMaxLineBytes;
};

// Must run on the process's main thread.
LoopEnd run_driver(DriverOptions options);

}  // namespace pexil::headless
