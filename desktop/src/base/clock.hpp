#pragma once
// The program's one clock: the steady time that timers and deadlines use, the wall time that
// messages carry, and a wait that ends at a deadline or at once when its stop is requested.
// Everything that keeps time takes a `Clock`, so tests move time by hand instead of
// sleeping.

#include <chrono>
#include <memory>
#include <stop_token>

namespace pexil {

enum class WaitOutcome { kReachedDeadline, kStopped };

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  using wall_time_point = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  virtual time_point now() const = 0;
  virtual wall_time_point wall_now() const = 0;
  // Blocks until `now()` has reached the deadline, or until `stop` is requested (also
  // before the call). A stop wins over a deadline that has passed as well.
  virtual WaitOutcome wait_until(time_point deadline, std::stop_token stop) = 0;

  WaitOutcome wait_for(duration length, std::stop_token stop) {
    return wait_until(now() + length, std::move(stop));
  }
};

// The real clocks of the system.
class SystemClock final : public Clock {
 public:
  time_point now() const override;
  wall_time_point wall_now() const override;
  WaitOutcome wait_until(time_point deadline, std::stop_token stop) override;
};

// The process's one system clock, for callers that have no clock handed to them.
std::shared_ptr<Clock> system_clock();

}  // namespace pexil
