#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "base/panic.hpp"
#include "base/thread.hpp"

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

}  // namespace
}  // namespace pexil
