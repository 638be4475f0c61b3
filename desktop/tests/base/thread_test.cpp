#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "base/panic.hpp"
#include "base/thread.hpp"
#include "shell/task_runtime.hpp"

namespace pexil {
namespace {

TEST(Thread, JoinReportsWhetherTheBodyPanicked) {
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
    EXPECT_EQ(thread->join(), c.completes) << c.name;
  }
  set_panic_hook(quiet);
}

TEST(Thread, MainThreadIsTheProcessThread) {
  EXPECT_TRUE(on_main_thread());
  std::atomic<bool> elsewhere{true};
  auto thread = spawn_joinable({"probe"}, [&] { elsewhere = on_main_thread(); });
  ASSERT_TRUE(thread.ok());
  thread->join();
  EXPECT_FALSE(elsewhere.load());
}

TEST(TaskRuntime, TheLastOwnerMayLetGoInsideOneOfItsOwnTasks) {
  auto runtime = std::make_shared<shell::TaskRuntime>(2);
  std::promise<void> done;
  auto finished = done.get_future();
  std::weak_ptr<shell::TaskRuntime> watch = runtime;
  runtime->spawn([held = std::move(runtime), &done]() mutable {
    held.reset();  // the runtime is destroyed here, on its own worker
    done.set_value();
  });
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace pexil
