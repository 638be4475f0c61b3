/*
 * Turns a byte source into bounded, UTF-8-checked lines. next() searches the buffer for a line
 * feed, moves the bytes before it into pending_, and calls the read callback only once the buffer
 * is used up. A line leaves only through finish_line and an error only through fail_with; both end
 * the call, and fail_with sets finished_ so every later call answers the end of the stream.
 */
#include "mesh/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/utf8.hpp"

namespace pexil::mesh {

namespace {

// One byte more than the bound leaves room for a carriage return before the line feed.
constexpr std::size_t kMaxPendingBytes = kMaxLineBytes + 1;

std::string too_long_text() {
  return "line longer than " + std::to_string(kMaxLineBytes) + " bytes";
}

}  // namespace

ReadSome read_from_fd(int fd) {
  return [fd](char* data, std::size_t size) -> Result<std::size_t> {
    for (;;) {
      const ssize_t count = ::read(fd, data, size);
      if (count >= 0) {
        return static_cast<std::size_t>(count);
      }
      if (errno != EINTR) {
        return fail(os_error_text(errno));
      }
    }
  };
}

LineReader::LineReader(ReadSome read_some)
    : read_some_(std::move(read_some)), buffer_(kLineBufferBytes) {}

LineResult LineReader::next() {
  if (finished_) {
    return {};
  }
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.data() + begin_;
      const std::size_t available = end_ - begin_;
      const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
      const std::size_t taken =
          feed != nullptr ? static_cast<std::size_t>(feed - start) : available;
      // Checked before appending, so pending_ never holds more than kMaxLineBytes + 1 bytes:
      // 1,048,577 bytes is still allowed in case the last is a carriage return, and finish_line
      // rejects whatever is still over kMaxLineBytes after it is removed.
      if (pending_.size() + taken > kMaxPendingBytes) {
        return fail_with(too_long_text());
      }
      pending_.append(start, taken);
      if (feed != nullptr) {
        begin_ += taken + 1;
        std::string line = std::exchange(pending_, {});
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        return finish_line(std::move(line));
      }
      // No line feed in the buffer: all of it is now in pending_, so the next read fills the
      // buffer from its start.
      begin_ = end_ = 0;
    }
    Result<std::size_t> count = read_some_(buffer_.data(), buffer_.size());
    if (!count) {
      return fail_with(count.error());
    }
    // At the end of the stream an unfinished final line is still returned, with no carriage return
    // removed.
    if (*count == 0) {
      finished_ = true;
      if (pending_.empty()) {
        return {};
      }
      return finish_line(std::exchange(pending_, {}));
    }
    begin_ = 0;
    end_ = *count;
  }
}

LineResult LineReader::finish_line(std::string line) {
  if (line.size() > kMaxLineBytes) {
    return fail_with(too_long_text());
  }
  if (!is_valid_utf8(line)) {
    return fail_with("stream did not contain valid UTF-8");
  }
  return {LineStatus::kLine, std::move(line), {}};
}

LineResult LineReader::fail_with(std::string error) {
  finished_ = true;
  pending_.clear();
  // Releases up to a megabyte that a failed line had gathered.
  pending_.shrink_to_fit();
  return {LineStatus::kReadError, {}, std::move(error)};
}

}  // namespace pexil::mesh
