#pragma once
// An event sink for the node's tests: records every event the node emits, its payload read
// back as JSON, and lets a test wait (bounded) for the ones it expects.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mesh/event_sink.hpp"

namespace pexil::testing {

struct RecordedEvent {
  std::string event;
  nlohmann::json payload;
  bool latest = false;  // emitted as a whole state that a newer one replaces
};

class RecordingEvents final : public mesh::EventSink {
 public:
  void emit_each(std::string_view event, std::string_view payload_json) override {
    record(event, payload_json, false);
  }
  void emit_latest(std::string_view event, std::string_view payload_json) override {
    record(event, payload_json, true);
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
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

 private:
  // The payload is read strictly: text the pages could not read fails the test.
  void record(std::string_view event, std::string_view payload_json, bool latest) {
    auto payload = nlohmann::json::parse(payload_json);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload), latest});
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace pexil::testing
