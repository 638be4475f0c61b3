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
