#pragma once
// The asynchronous task runtime. Short tasks (page log lines, opening an address, the
// answers of main-thread work) share a fixed pool of workers; tasks that may wait minutes on
// the network or on a person (a device link, an installation, an update check) each run on
// a thread of their own, so however many of them wait, the pool stays free for the short
// ones. Tasks are fire-and-forget; nobody waits for them.

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace pexil::shell {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t workers = kDefaultWorkers);
  // Finishes the queued short tasks, then joins the workers. When the last owner goes away
  // inside one of its own tasks, that worker is let go instead of joined (a thread cannot
  // join itself); it ends on its own once its task returns. Waiting tasks are not waited
  // for: each ends on its own thread.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // A short task, on the pool.
  void spawn(std::function<void()> task);

  // A task that may wait on the network or on a person, on a thread of its own. Refused
  // when kMostWaitingTasks are running already, or when no thread can be started: the task
  // is then dropped without running and the text says why.
  Result<void> spawn_waiting(std::function<void()> task);

  static constexpr std::size_t kDefaultWorkers = 8;
  // Bounds the threads that pages can keep waiting at once (each device link, installation
  // and update check holds one for up to minutes); far above what a person starts by hand.
  static constexpr std::size_t kMostWaitingTasks = 32;

 private:
  struct Queue;
  struct WaitingCount;
  // Shared with the workers, so a worker let go by the destructor still has its queue.
  std::shared_ptr<Queue> queue_;
  // Shared with the waiting tasks' threads, which may outlive the runtime.
  std::shared_ptr<WaitingCount> waiting_;
  std::vector<std::thread> workers_;
};

}  // namespace pexil::shell
