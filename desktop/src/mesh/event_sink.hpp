#pragma once
// What the mesh hands the pages: events to every page, their payloads already written as
// compact JSON text by the mesh's own writers. The window shell implements it in the
// commands layer; tests and benchmarks record or time the events instead.

#include <chrono>
#include <string_view>

namespace pexil::mesh {

// The longest a link reader waits for room at a time before it looks whether the node stops.
inline constexpr std::chrono::milliseconds kEventRoomWaitStep{50};

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Thread-safe. Every such event reaches the pages.
  virtual void emit_each(std::string_view event, std::string_view payload_json) = 0;
  // Thread-safe. A whole state that a newer one makes stale: a newer event of the same name
  // may replace an older one that the pages have not been handed yet.
  virtual void emit_latest(std::string_view event, std::string_view payload_json) = 0;
  // Thread-safe. Waits up to `at_most` while the pages have more events waiting than the
  // sink's bound; true when there is room. The link readers ask before each line, so a page
  // that falls behind stops the reading, and TCP then slows the peer that sends.
  virtual bool wait_for_room(std::chrono::milliseconds at_most) {
    (void)at_most;
    return true;
  }
};

}  // namespace pexil::mesh
