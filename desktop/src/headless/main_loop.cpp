#include "headless/main_loop.hpp"

namespace pexil::headless {

Result<void> MainLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) {
      return fail("the main loop has ended");
    }
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
  return {};
}

void MainLoop::quit(LoopEnd end) {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) {
      return;
    }
    quitting_ = true;
    end_ = end;
  }
  ready_.notify_one();
}

LoopEnd MainLoop::run() {
  // However the loop ends, it takes no more tasks and lets go of the queued ones: they may
  // hold what owns this loop.
  struct Close {
    MainLoop& loop;
    ~Close() {
      std::deque<std::function<void()>> dropped;
      std::lock_guard lock(loop.mutex_);
      loop.quitting_ = true;
      dropped.swap(loop.tasks_);
    }
  } close{*this};
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return quitting_ || !tasks_.empty(); });
      if (quitting_) {
        return end_;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace pexil::headless
