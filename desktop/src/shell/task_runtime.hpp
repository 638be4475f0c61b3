#pragma once
// The asynchronous task runtime: a fixed pool of worker threads that runs the task commands
// and the update checks. Tasks are fire-and-forget; nobody waits for them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pexil::shell {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t workers = kDefaultWorkers);
  ~TaskRuntime();  // finishes the queued tasks, then joins the workers
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);

  // Several task commands may block a worker for minutes (an installation's download, a
  // device link waiting for the browser), so the pool is wider than the core count.
  static constexpr std::size_t kDefaultWorkers = 8;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace pexil::shell
