#pragma once
// A clock that moves only when the test moves it. Threads that wait on it block until the
// test advances time past their deadline or their stop is requested; the test can wait,
// within a bounded real time, until the threads it drives are blocked, and see when they
// want to wake, so it steps time without ever sleeping.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>

#include "base/clock.hpp"

namespace pexil::testing {

class ManualClock final : public Clock {
 public:
  // Far from the steady clock's epoch, so that code subtracting intervals from "now" does
  // not go below it.
  static constexpr time_point kStart = time_point{} + std::chrono::hours(24 * 365);
  static constexpr wall_time_point kWallStart = wall_time_point{std::chrono::seconds(1765500000)};

  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  wall_time_point wall_now() const override {
    std::lock_guard lock(mutex_);
    return kWallStart + std::chrono::duration_cast<wall_time_point::duration>(now_ - kStart);
  }
  WaitOutcome wait_until(time_point deadline, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    const auto waiting = deadlines_.insert(deadline);
    changed_.notify_all();
    const bool reached = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    deadlines_.erase(waiting);
    changed_.notify_all();
    return reached && !stop.stop_requested() ? WaitOutcome::kReachedDeadline
                                             : WaitOutcome::kStopped;
  }

  // Moves time on and wakes every waiter whose deadline it reaches.
  void advance(duration length) {
    std::lock_guard lock(mutex_);
    now_ += length;
    changed_.notify_all();
  }
  // Time since the clock was made.
  duration elapsed() const { return now() - kStart; }

  // Waits until at least `count` threads are blocked on a deadline still ahead. Woken
  // threads that have not yet left the wait do not count. False at the real-time limit.
  bool wait_for_sleepers(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sleepers_locked() >= count; });
  }
  // The earliest deadline, counted from the start, of the threads blocked now.
  std::optional<duration> next_wake() const {
    std::lock_guard lock(mutex_);
    auto ahead = deadlines_.upper_bound(now_);
    if (ahead == deadlines_.end()) {
      return std::nullopt;
    }
    return *ahead - kStart;
  }
  // Waits for a blocked thread and moves time to its deadline; the deadline, counted from
  // the start, or nothing when no thread blocked within the real-time limit.
  std::optional<duration> advance_to_next_wake(
      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // One lock from the wait to the move, so the waiter seen is the one woken.
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return sleepers_locked() >= 1; })) {
      return std::nullopt;
    }
    now_ = *deadlines_.upper_bound(now_);
    changed_.notify_all();
    return now_ - kStart;
  }

 private:
  std::size_t sleepers_locked() const {
    return static_cast<std::size_t>(std::distance(deadlines_.upper_bound(now_), deadlines_.end()));
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  time_point now_ = kStart;
  std::multiset<time_point> deadlines_;  // of the threads waiting now
};

}  // namespace pexil::testing
