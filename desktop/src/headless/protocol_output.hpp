#pragma once
// The protocol's output stream: whole lines, each written and flushed under one lock, so
// answers and events from any thread never interleave.

#include <mutex>
#include <string_view>

namespace pexil::headless {

class ProtocolOutput {
 public:
  explicit ProtocolOutput(int fd) : fd_(fd) {}  // the descriptor is not owned

  // Writes the line and a line feed. Once the reader has gone away, lines are dropped.
  void write_line(std::string_view line);

  // Takes the lock for good, so that no line is cut short by an exit that follows.
  void close_for_exit();

 private:
  std::mutex mutex_;
  int fd_;
  bool broken_ = false;
};

}  // namespace pexil::headless
