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

  // Waits for a line being written and drops every later one, so that an exit that follows
  // cuts no line short.
  void close_for_exit();

 private:
  std::mutex mutex_;
  int fd_;
  bool broken_ = false;
};

}  // namespace pexil::headless
