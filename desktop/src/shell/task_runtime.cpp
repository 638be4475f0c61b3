/*
 * Runs short tasks on a fixed pool of workers that drain one shared FIFO queue. Tasks that may
 * wait run on detached threads of their own, limited by a shared count. Workers and waiting
 * threads capture the queue and the count by shared_ptr, so both outlive the runtime object
 * itself.
 */
#include "shell/task_runtime.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "base/panic.hpp"
#include "base/thread.hpp"

namespace pexil::shell {

struct TaskRuntime::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;

  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return stopping || !tasks.empty(); });
        // While stopping, a worker keeps taking queued tasks and exits only once the queue is
        // empty, so tasks queued before destruction still run.
        if (tasks.empty()) {
          return;
        }
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      // A panicking task ends only itself, never the worker.
      run_guarded(task);
    }
  }
};

struct TaskRuntime::WaitingCount {
  std::mutex mutex;
  std::size_t running = 0;

  bool take() {
    std::lock_guard lock(mutex);
    // take and give_back are always paired, so running never exceeds kMostWaitingTasks.
    if (running == kMostWaitingTasks) {
      return false;
    }
    ++running;
    return true;
  }
  void give_back() {
    std::lock_guard lock(mutex);
    --running;
  }
};

TaskRuntime::TaskRuntime(std::size_t workers)
    : queue_(std::make_shared<Queue>()), waiting_(std::make_shared<WaitingCount>()) {
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([queue = queue_] {
      pthread_setname_np(pthread_self(), "pexil-worker");
      queue->work();
    });
  }
}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->ready.notify_all();
  for (auto& worker : workers_) {
    // If the last owner is dropped inside a task, this destructor runs on a worker, and joining a
    // thread from itself throws; that worker is detached instead.
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void TaskRuntime::spawn(std::function<void()> task) {
  // Once queued, the task may drop the last owner of the runtime before this call returns.
  const std::shared_ptr<Queue> queue = queue_;
  {
    std::lock_guard lock(queue->mutex);
    queue->tasks.push_back(std::move(task));
  }
  queue->ready.notify_one();
}

Result<void> TaskRuntime::spawn_waiting(std::function<void()> task) {
  if (!waiting_->take()) {
    return fail(fmt::format(
        "too many commands are waiting at once ({} wait on the network or the user already)",
        kMostWaitingTasks));
  }
  auto started = spawn_detached(ThreadOptions{"pexil-waiting"},
                                [count = waiting_, task = std::move(task)]() mutable {
                                  // A panicking task ends only itself; its slot is given back all
                                  // the same, after whatever the task held has been released.
                                  run_guarded(task);
                                  // Clearing the task destroys its captures before the slot is
                                  // freed, so a freed slot never still holds the task's resources.
                                  task = nullptr;
                                  count->give_back();
                                });
  if (!started) {
    // The thread never started, so the slot taken above is returned before reporting the error.
    waiting_->give_back();
    return std::move(started).take_error();
  }
  return {};
}

}  // namespace pexil::shell
