#include "base/clock.hpp"

#include <condition_variable>
#include <mutex>

namespace pexil {

Clock::time_point SystemClock::now() const {
  return std::chrono::steady_clock::now();
}

Clock::wall_time_point SystemClock::wall_now() const {
  return std::chrono::system_clock::now();
}

WaitOutcome SystemClock::wait_until(time_point deadline, std::stop_token stop) {
  // Nothing but the stop request ever notifies this variable: it exists so that a stop
  // wakes the wait at once instead of at the deadline.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_until(lock, stop, deadline, [] { return false; });
  return stop.stop_requested() ? WaitOutcome::kStopped : WaitOutcome::kReachedDeadline;
}

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace pexil
