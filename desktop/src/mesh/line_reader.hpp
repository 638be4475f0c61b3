#pragma once
// Reads the lines of a link: through a buffer of kLineBufferBytes, a line ends at a line
// feed, a carriage return just before it is removed, and bytes after the last line feed
// form a final line when the stream ends. A line that is not valid UTF-8, or that grows
// past kMaxLineBytes, is a read error. The byte source is a callback, so the reader works
// over a socket, a pipe or anything a test makes up.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace pexil::mesh {

inline constexpr std::size_t kLineBufferBytes = 8192;
// The longest line a link accepts, without its line feed. A peer that sends more is cut off
// before the reader buffers any further: an unbounded line would let one peer exhaust the
// memory of every node it links to.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

// Reads at most `size` bytes into `data`: the count read, 0 at the end of the stream, or
// the error.
using ReadSome = std::function<Result<std::size_t>(char* data, std::size_t size)>;

// Reads from a file descriptor that the caller keeps open (and owns) while the reader
// is used; interrupted reads are retried.
ReadSome read_from_fd(int fd);

enum class LineStatus { kLine, kEndOfStream, kReadError };

struct LineResult {
  LineStatus status = LineStatus::kEndOfStream;
  std::string line;   // kLine: the line without its line feed
  std::string error;  // kReadError: why (never shown or logged)
};

class LineReader {
 public:
  explicit LineReader(ReadSome read_some);

  // The next line, the end of the stream, or a read error. After the end or an error the
  // reader is finished and answers the end of the stream.
  LineResult next();

 private:
  LineResult finish_line(std::string line);
  LineResult fail_with(std::string error);

  ReadSome read_some_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // The start of a line whose line feed has not arrived yet.
  std::string pending_;
  bool finished_ = false;
};

}  // namespace pexil::mesh
