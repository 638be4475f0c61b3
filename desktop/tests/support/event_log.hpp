#pragma once
// Events that a test double records from any thread, for the test to read or to wait on
// (always with a bound).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace pexil::testing {

template <class Event>
class EventLog {
 public:
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.event == name) {
        out.push_back(e);
      }
    }
    return out;
  }
  // Waits (bounded) until `predicate` holds over the recorded events.
  template <class Predicate>
  bool wait_until(Predicate predicate, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return predicate(events_); });
  }

 protected:
  void record_event(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace pexil::testing
