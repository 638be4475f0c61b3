/*
 * Tests spawn_joinable and on_main_thread, and the two lanes of shell::TaskRuntime: spawn for
 * short tasks and spawn_waiting for tasks that block, capped at kMostWaitingTasks. Tests whose
 * tasks panic on purpose install a hook that does nothing and restore the replaced hook at the
 * end. HeldTasks keeps waiting tasks blocked on one shared future until release, so a test can
 * fill the waiting lane and then empty it when it chooses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/panic.hpp"
#include "base/thread.hpp"
#include "shell/task_runtime.hpp"

namespace pexil {
namespace {

TEST(Thread, JoinReportsWhetherTheBodyPanicked) {
  // The replaced hook is kept in `quiet` and put back at the end of the test.
  auto quiet = set_panic_hook([](const PanicInfo&) {});
  struct Case {
    const char* name;
    std::function<void()> body;
    bool completes;
  };
  const Case cases[] = {
      {"returns", [] {}, true},
      {"panics", [] { panic("boom"); }, false},
      {"throws", [] { throw std::runtime_error("boom"); }, false},
  };
  for (const auto& c : cases) {
    auto thread = spawn_joinable({"test-thread"}, c.body);
    ASSERT_TRUE(thread.ok()) << c.name;
    // join gives true only when the body returned; a panic and an escaping exception both give
    // false.
    EXPECT_EQ(thread->join(), c.completes) << c.name;
  }
  set_panic_hook(quiet);
}

TEST(Thread, MainThreadIsTheProcessThread) {
  EXPECT_TRUE(on_main_thread());
  // The flag starts true, so the check fails if the spawned body never runs.
  std::atomic<bool> elsewhere{true};
  auto thread = spawn_joinable({"probe"}, [&] { elsewhere = on_main_thread(); });
  ASSERT_TRUE(thread.ok());
  thread->join();
  EXPECT_FALSE(elsewhere.load());
}

TEST(TaskRuntime, TheLastOwnerMayLetGoInsideOneOfItsOwnTasks) {
  using Spawn = std::function<void(shell::TaskRuntime&, std::function<void()>)>;
  const std::pair<const char*, Spawn> lanes[] = {
      {"short", [](shell::TaskRuntime& r, std::function<void()> t) { r.spawn(std::move(t)); }},
      {"waiting", [](shell::TaskRuntime& r,
                     std::function<void()> t) { ASSERT_TRUE(r.spawn_waiting(std::move(t)).ok()); }},
  };
  for (const auto& [lane, spawn] : lanes) {
    auto runtime = std::make_shared<shell::TaskRuntime>(2);
    std::promise<void> done;
    auto finished = done.get_future();
    // The weak_ptr observes the destruction without owning the runtime.
    std::weak_ptr<shell::TaskRuntime> watch = runtime;
    auto& target = *runtime;
    // After the move, the task holds the only owner, so the runtime is destroyed from within one
    // of its own tasks; spawn is called through `target`, taken before the move.
    spawn(target, [held = std::move(runtime), &done]() mutable {
      held.reset();  // the runtime is destroyed here, inside its own task
      done.set_value();
    });
    // A bounded wait turns a hang into a failure instead of blocking the test run.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready) << lane;
    EXPECT_TRUE(watch.expired()) << lane;
  }
}

// Waiting tasks that are held open, and let go together.
class HeldTasks {
 public:
  std::function<void()> task(bool panics = false) {
    // Every task copies the same shared_future, so one release unblocks them all. release sets the
    // promise, so it is called once per HeldTasks.
    return [gate = gate_, panics] {
      gate.wait();
      if (panics) {
        panic("gave up waiting");
      }
    };
  }
  void release() { open_.set_value(); }

 private:
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
};

// Spawns a waiting task, retrying while the runtime still counts tasks that are ending.
bool admitted_within(shell::TaskRuntime& runtime, const std::function<void()>& task,
                     std::chrono::seconds limit) {
  // A place freed by an ended task may not be available at once, so a refused spawn is retried
  // every 5 ms until the limit.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!runtime.spawn_waiting(task).ok()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(TaskRuntime, WaitingTasksAreBoundedAndNeverHoldUpShortOnes) {
  auto quiet = set_panic_hook([](const PanicInfo&) {});
  constexpr std::size_t kMost = shell::TaskRuntime::kMostWaitingTasks;
  shell::TaskRuntime runtime(1);
  HeldTasks first;
  for (std::size_t i = 0; i < kMost; ++i) {
    // Every other task panics, which later shows that panicked tasks also give back their places.
    ASSERT_TRUE(runtime.spawn_waiting(first.task(/*panics=*/i % 2 == 0)).ok()) << i;
  }

  // One more is refused at once and dropped without running.
  auto extra = std::make_shared<std::atomic<bool>>(false);
  const auto refused = runtime.spawn_waiting([extra] { *extra = true; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "too many commands are waiting at once (" + std::to_string(kMost) +
                                 " wait on the network or the user already)");
  // A use count of 1 shows the refused task was not kept anywhere by the runtime.
  EXPECT_EQ(extra.use_count(), 1);

  // The one worker of the pool is free for short tasks all the while.
  std::promise<void> short_ran;
  // This short task runs while kMost waiting tasks are blocked, so waiting tasks do not occupy the
  // runtime's single worker.
  runtime.spawn([&short_ran] { short_ran.set_value(); });
  EXPECT_EQ(short_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Ended tasks, panicked ones included, give their places back.
  first.release();
  HeldTasks second;
  for (std::size_t i = 0; i < kMost; ++i) {
    ASSERT_TRUE(admitted_within(runtime, second.task(), std::chrono::seconds(10))) << i;
  }
  // Once refilled, the lane is full again and refuses one more.
  EXPECT_FALSE(runtime.spawn_waiting([] {}).ok());
  second.release();
  // The refused task never ran, even after everything was released.
  EXPECT_FALSE(*extra);
  set_panic_hook(quiet);
}

}  // namespace
}  // namespace pexil
