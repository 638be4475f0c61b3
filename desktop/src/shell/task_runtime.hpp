#pragma once
// The asynchronous task runtime: a fixed pool of worker threads that runs the task commands
// and the update checks. Tasks are fire-and-forget; nobody waits for them.

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace pexil::shell {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t workers = kDefaultWorkers);
  // Finishes the queued tasks, then joins the workers. When the last owner goes away inside
  // one of its own tasks, that worker is let go instead of joined (a thread cannot join
  // itself); it ends on its own once its task returns.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);

  // Several task commands may block a worker for minutes (an installation's download, a
  // device link waiting for the browser), so the pool is wider than the core count.
  static constexpr std::size_t kDefaultWorkers = 8;

 private:
  struct Queue;
  // Shared with the workers, so a worker let go by the destructor still has its queue.
  std::shared_ptr<Queue> queue_;
  std::vector<std::thread> workers_;
};

}  // namespace pexil::shell
