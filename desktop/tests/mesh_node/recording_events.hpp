#pragma once
// An event sink for the node's tests: records every event the node emits, its payload read
// back as JSON, and lets a test wait (bounded) for the ones it expects.

#include <string>

#include <nlohmann/json.hpp>

#include "event_log.hpp"
#include "mesh/event_sink.hpp"

namespace pexil::testing {

struct SinkEvent {
  std::string event;
  nlohmann::json payload;
  bool latest = false;  // emitted as a whole state that a newer one replaces
};

class RecordingEvents final : public mesh::EventSink, public EventLog<SinkEvent> {
 public:
  void emit_each(std::string_view event, std::string_view payload_json) override {
    record(event, payload_json, false);
  }
  void emit_latest(std::string_view event, std::string_view payload_json) override {
    record(event, payload_json, true);
  }

 private:
  // The payload is read strictly: text the pages could not read fails the test.
  void record(std::string_view event, std::string_view payload_json, bool latest) {
    record_event({std::string(event), nlohmann::json::parse(payload_json), latest});
  }
};

}  // namespace pexil::testing
