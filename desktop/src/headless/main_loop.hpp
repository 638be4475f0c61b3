#pragma once
// The driver's main loop: the process's main thread runs queued tasks one at a time until
// the loop is told to quit. It plays the part of the window shell's event loop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "base/result.hpp"

namespace pexil::headless {

enum class LoopEnd { kInputClosed, kRestart };

class MainLoop {
 public:
  // Thread-safe. Fails once the loop has been told to quit.
  Result<void> post(std::function<void()> task);
  // Thread-safe. The loop returns `end` after the task it is running, if any.
  void quit(LoopEnd end);
  // Runs tasks until quit; returns why it ended. Tasks still queued then are dropped.
  LoopEnd run();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool quitting_ = false;
  LoopEnd end_ = LoopEnd::kInputClosed;
};

}  // namespace pexil::headless
