#pragma once
// Reads the request stream line by line from a file descriptor, with a cap on what one line
// may buffer, and a second descriptor whose readiness stops the reading early.

#include <cstddef>
#include <string>
#include <variant>

namespace pexil::headless {

// A line larger than this is skipped and reported: requests carry page arguments, which
// stay far below it, and the cap keeps a runaway writer from exhausting memory.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;

struct Line {
  std::string text;  // without its line feed
};
struct LineTooLong {};
struct InputEnded {};  // end of input, a read error, or the stop descriptor became readable

using InputItem = std::variant<Line, LineTooLong, InputEnded>;

class LineInput {
 public:
  // `stop_fd` may be -1 (never stops early). Neither descriptor is owned.
  LineInput(int input_fd, int stop_fd, std::size_t max_line = kMaxLineBytes);

  InputItem next();

 private:
  // Reads more bytes into the buffer; false at the end of input or on stop.
  bool fill();

  int input_fd_;
  int stop_fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  bool discarding_ = false;  // inside a line that was already too long
  bool ended_ = false;
};

}  // namespace pexil::headless
