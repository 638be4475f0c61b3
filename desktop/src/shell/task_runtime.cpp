#include "shell/task_runtime.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/panic.hpp"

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

TaskRuntime::TaskRuntime(std::size_t workers) : queue_(std::make_shared<Queue>()) {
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
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void TaskRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
  }
  queue_->ready.notify_one();
}

}  // namespace pexil::shell
