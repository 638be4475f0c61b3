#pragma once
// Native threads with a name and, where asked, a stack size. Every body runs through
// `run_guarded`, so a panic ends only its own thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace pexil {

struct ThreadOptions {
  std::string name;            // at most 15 bytes are kept by the system
  std::size_t stack_size = 0;  // 0: the default
};

class JoinableThread {
 public:
  JoinableThread();
  JoinableThread(JoinableThread&&) noexcept;
  JoinableThread& operator=(JoinableThread&&) noexcept;
  ~JoinableThread();  // joins when still joinable

  // Waits for the thread; true when its body ended without a panic.
  bool join();

  struct State;  // opaque outside thread.cpp

 private:
  friend Result<JoinableThread> spawn_joinable(const ThreadOptions&, std::function<void()>);
  std::unique_ptr<State> state_;
};

// Starts a detached thread. Fails with the system's error text when it cannot be created.
Result<void> spawn_detached(const ThreadOptions& options, std::function<void()> body);
Result<JoinableThread> spawn_joinable(const ThreadOptions& options, std::function<void()> body);

// True on the process's main thread.
bool on_main_thread();

}  // namespace pexil
