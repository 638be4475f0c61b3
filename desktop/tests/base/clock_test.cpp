// The system clock and the manual test clock keep the same contract: a wait ends at its
// deadline, or at once when its stop is requested.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "manual_clock.hpp"

namespace pexil {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

struct ClockCase {
  const char* name;
  std::shared_ptr<Clock> clock;
};

std::vector<ClockCase> both_clocks() {
  return {{"system", std::make_shared<SystemClock>()}, {"manual", std::make_shared<ManualClock>()}};
}

TEST(Clock, AStopRequestedBeforeTheWaitEndsItAtOnce) {
  for (const auto& [name, clock] : both_clocks()) {
    SCOPED_TRACE(name);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(clock->wait_for(1h, stop.get_token()), WaitOutcome::kStopped);
  }
}

// Waits, within a bounded real time, until the thread `thread` of this process sleeps in a
// futex wait: where a clock's wait blocks, and the only place the waiter below can block
// once it has started.
bool wait_until_blocked_in_futex(pid_t thread) {
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < limit) {
    std::ifstream calls("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;  // a thread that runs reads "running" here
    if ((calls >> number) && number == SYS_futex) {
      return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(Clock, AStopRequestedDuringTheWaitEndsIt) {
  for (const auto& [name, clock] : both_clocks()) {
    SCOPED_TRACE(name);
    std::stop_source stop;
    std::promise<pid_t> started;
    auto waited = std::async(std::launch::async, [&, clock = clock] {
      started.set_value(::gettid());
      return clock->wait_for(1h, stop.get_token());
    });
    // The stop lands only once the waiter is asleep in its wait.
    const bool asleep = wait_until_blocked_in_futex(started.get_future().get());
    const bool still_waiting = waited.wait_for(0s) == std::future_status::timeout;
    stop.request_stop();
    EXPECT_TRUE(asleep) << "the waiter never blocked";
    EXPECT_TRUE(still_waiting);
    // A generous bound for a wait of an hour: it ended on the stop, not the deadline.
    ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(waited.get(), WaitOutcome::kStopped);
  }
}

TEST(Clock, TheSystemClockWaitsUntilItsDeadline) {
  SystemClock clock;
  const auto deadline = clock.now() + 20ms;
  EXPECT_EQ(clock.wait_until(deadline, {}), WaitOutcome::kReachedDeadline);
  EXPECT_GE(clock.now(), deadline);
}

TEST(ManualClock, AWaitEndsOnlyWhenTimeReachesItsDeadline) {
  ManualClock clock;
  std::atomic<bool> ended = false;
  std::thread waiter([&] {
    EXPECT_EQ(clock.wait_for(5s, {}), WaitOutcome::kReachedDeadline);
    ended = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(clock.next_wake(), 5s);
  clock.advance(4s);
  // Still counted as blocked: its deadline lies ahead.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_FALSE(ended);
  clock.advance(1s);
  waiter.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(clock.elapsed(), 5s);
}

TEST(ManualClock, AdvancingToTheNextWakeWakesTheEarliestWaiterOnly) {
  ManualClock clock;
  std::stop_source stop;
  auto late = std::async(std::launch::async, [&] { return clock.wait_for(7s, stop.get_token()); });
  auto early = std::async(std::launch::async, [&] { return clock.wait_for(3s, stop.get_token()); });
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  EXPECT_EQ(clock.advance_to_next_wake(), 3s);
  EXPECT_EQ(early.get(), WaitOutcome::kReachedDeadline);
  EXPECT_EQ(clock.next_wake(), 7s);
  stop.request_stop();
  EXPECT_EQ(late.get(), WaitOutcome::kStopped);
  EXPECT_EQ(clock.next_wake(), std::nullopt);
}

TEST(ManualClock, WallTimeMovesWithSteadyTime) {
  ManualClock clock;
  const auto wall = clock.wall_now();
  const auto steady = clock.now();
  clock.advance(90s);
  EXPECT_EQ(clock.now() - steady, 90s);
  EXPECT_EQ(clock.wall_now() - wall, 90s);
}

}  // namespace
}  // namespace pexil
