#pragma once
// What the mesh hands the pages: events to every page, their payloads already written as
// compact JSON text by the mesh's own writers. The window shell implements it in the
// commands layer; tests and benchmarks record or time the events instead.

#include <string_view>

namespace pexil::mesh {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Thread-safe. Every such event reaches the pages.
  virtual void emit_each(std::string_view event, std::string_view payload_json) = 0;
  // Thread-safe. A whole state that a newer one makes stale: a newer event of the same name
  // may replace an older one that the pages have not been handed yet.
  virtual void emit_latest(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace pexil::mesh
