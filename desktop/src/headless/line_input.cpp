/*
 * Splits the input descriptor's bytes into lines. next() scans the buffer for a line feed,
 * resuming where the previous scan stopped, and calls fill() only when none is found. An overlong
 * line is cleared from the buffer once it passes the cap, and the rest of it is skipped up to its
 * line feed, so memory stays near the cap plus one chunk.
 */
#include "headless/line_input.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace pexil::headless {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

LineInput::LineInput(int input_fd, int stop_fd, std::size_t max_line)
    : input_fd_(input_fd), stop_fd_(stop_fd), max_line_(max_line) {}

bool LineInput::fill() {
  pollfd fds[2] = {{input_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, stop_fd_ >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // When both descriptors are ready at once, the stop wins because it is checked first.
    if (stop_fd_ >= 0 && fds[1].revents != 0) {
      return false;
    }
    if (fds[0].revents != 0) {
      break;
    }
  }
  char chunk[kChunk];
  for (;;) {
    ssize_t got = ::read(input_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

InputItem LineInput::next() {
  for (;;) {
    std::size_t end = buffer_.find('\n', scanned_);
    if (end != std::string::npos) {
      if (discarding_) {
        discarding_ = false;
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        return LineTooLong{};
      }
      Line line{buffer_.substr(0, end)};
      buffer_.erase(0, end + 1);
      scanned_ = 0;
      // A line whose feed came in the same read that took it past the cap was never discarded, so
      // it is measured here.
      if (line.text.size() > max_line_) {
        return LineTooLong{};
      }
      return line;
    }
    scanned_ = buffer_.size();
    if (buffer_.size() > max_line_) {
      // Keep nothing of an overlong line; its end is still looked for.
      discarding_ = true;
      buffer_.clear();
      scanned_ = 0;
    }
    // Once ended, fill() is never called again, so later calls return InputEnded at once; a last
    // line with no feed is still returned.
    if (ended_ || !fill()) {
      ended_ = true;
      if (discarding_) {
        discarding_ = false;
        return LineTooLong{};
      }
      if (!buffer_.empty()) {
        Line last{std::move(buffer_)};
        buffer_.clear();
        scanned_ = 0;
        return last;
      }
      return InputEnded{};
    }
  }
}

}  // namespace pexil::headless
