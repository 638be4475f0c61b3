/*
 * Tests LineReader, which pulls bytes through a ReadSome callback and returns one LineResult per
 * next() call: a line, the end of the stream, or a read error with its text. A scripted source
 * feeds chosen chunks to check line splitting, carriage-return removal, UTF-8 checks and the
 * kMaxLineBytes bound. Socket tests drive the same reader through read_from_fd, with a writer
 * thread on the other end.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mesh/line_reader.hpp"

namespace pexil::mesh {
namespace {

// A byte source that hands out its chunks one read at a time (a chunk larger than the
// reader's buffer over several reads), then the end of the stream or an error.
struct Script {
  // Pending reads. The front chunk is consumed from its start and popped once it is empty.
  std::deque<std::string> chunks;
  std::string error;  // empty: the stream ends
  // Total bytes handed out so far.
  std::size_t bytes_read = 0;
};

// Each call copies at most size bytes from the front chunk, so a chunk bigger than the reader's
// buffer spans several reads. Once the chunks run out, it returns the script's error if one is
// set. The Script is shared, so the test can still inspect it after handing the callback to a
// reader.
ReadSome scripted(std::shared_ptr<Script> script) {
  return [script](char* data, std::size_t size) -> Result<std::size_t> {
    if (script->chunks.empty()) {
      if (!script->error.empty()) {
        return fail(script->error);
      }
      // Zero bytes marks the end of the stream.
      return std::size_t{0};
    }
    std::string& chunk = script->chunks.front();
    const std::size_t count = std::min(size, chunk.size());
    chunk.copy(data, count);
    chunk.erase(0, count);
    if (chunk.empty()) {
      script->chunks.pop_front();
    }
    script->bytes_read += count;
    return count;
  };
}

// What a reader produced, as text: "L:<line>", "E" for the end, "X" for a read error.
std::vector<std::string> read_all(LineReader& reader) {
  std::vector<std::string> seen;
  for (;;) {
    LineResult result = reader.next();
    // The loop only goes round again after a line; end of stream and read error both finish the
    // record.
    switch (result.status) {
      case LineStatus::kLine:
        seen.push_back("L:" + result.line);
        continue;
      case LineStatus::kEndOfStream:
        seen.push_back("E");
        return seen;
      case LineStatus::kReadError:
        seen.push_back("X");
        return seen;
    }
  }
}

TEST(LineReader, SplitsLinesAsTheLinksRead) {
  const std::string long_line(20'000, 'x');  // spans three buffers
  struct Case {
    const char* name;
    std::deque<std::string> chunks;
    std::vector<std::string> expected;
  };
  // Only a carriage return directly before a line feed is removed, even when the two arrive in
  // separate reads. A last line without a line feed still counts. A line that is not UTF-8 becomes
  // a read error and stops reading. NUL bytes stay in the line.
  const std::vector<Case> cases = {
      {"lines", {"a\nb\n"}, {"L:a", "L:b", "E"}},
      {"final line without line feed", {"a\nb"}, {"L:a", "L:b", "E"}},
      {"carriage return before line feed removed", {"a\r\nb\r\n"}, {"L:a", "L:b", "E"}},
      {"only the last carriage return removed", {"a\r\r\n"}, {"L:a\r", "E"}},
      {"carriage return without line feed kept", {"a\rb\n", "c\r"}, {"L:a\rb", "L:c\r", "E"}},
      {"empty lines", {"\n\r\n\n"}, {"L:", "L:", "L:", "E"}},
      {"nothing at all", {}, {"E"}},
      {"byte by byte", {"h", "i", "\r", "\n", "y", "o"}, {"L:hi", "L:yo", "E"}},
      {"carriage return and line feed in separate reads", {"a\r", "\nb"}, {"L:a", "L:b", "E"}},
      {"line longer than the buffer", {long_line + "\nz\n"}, {"L:" + long_line, "L:z", "E"}},
      {"valid UTF-8", {"\xc3\xa9\xf0\x9f\x98\x80\n"}, {"L:\xc3\xa9\xf0\x9f\x98\x80", "E"}},
      {"line that is not UTF-8 after a good one", {"ok\n\xff\nnever\n"}, {"L:ok", "X"}},
      {"final line that is not UTF-8", {"ok\n\xe2\x82"}, {"L:ok", "X"}},
      {"UTF-8 split across reads", {"\xe2", "\x82\xac\n"}, {"L:\xe2\x82\xac", "E"}},
      {"NUL bytes are text", {std::string("a\0b\n", 4)}, {std::string("L:a\0b", 5), "E"}},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<Script>();
    script->chunks = c.chunks;
    LineReader reader(scripted(script));
    EXPECT_EQ(read_all(reader), c.expected) << c.name;
  }
}

TEST(LineReader, ReadErrorOfTheSourceEndsReading) {
  auto script = std::make_shared<Script>();
  script->chunks = {"a\npartial"};
  script->error = "Connection reset by peer (os error 104)";
  LineReader reader(scripted(script));
  EXPECT_EQ(reader.next().line, "a");
  const LineResult failed = reader.next();
  EXPECT_EQ(failed.status, LineStatus::kReadError);
  // The source's error text reaches LineResult.error unchanged.
  EXPECT_EQ(failed.error, "Connection reset by peer (os error 104)");
  // After a read error, a further next() reports end of stream rather than the error again.
  EXPECT_EQ(reader.next().status, LineStatus::kEndOfStream);
}

TEST(LineReader, LinesUpToTheBoundAreKept) {
  // Exactly kMaxLineBytes of content is allowed, counted without the line feed or carriage return.
  const std::string at_bound(kMaxLineBytes, 'a');
  for (const std::string& ending : {std::string("\n"), std::string("\r\n"), std::string()}) {
    auto script = std::make_shared<Script>();
    script->chunks = {at_bound + ending};
    LineReader reader(scripted(script));
    const LineResult result = reader.next();
    ASSERT_EQ(result.status, LineStatus::kLine);
    EXPECT_EQ(result.line.size(), kMaxLineBytes);
  }
}

TEST(LineReader, LongerLinesAreReadErrors) {
  const std::string over(kMaxLineBytes + 1, 'a');
  for (const std::string& ending : {std::string("\n"), std::string("\r\n"), std::string()}) {
    auto script = std::make_shared<Script>();
    // The oversized line stops the reader with an error, so the "after" line that follows is never
    // delivered.
    script->chunks = {"before\n", over + ending, "after\n"};
    LineReader reader(scripted(script));
    EXPECT_EQ(read_all(reader), (std::vector<std::string>{"L:before", "X"}));
  }
}

TEST(LineReader, StopsReadingOnceALineOutgrowsTheBound) {
  // A source that never sends a line feed: the reader must give up, not buffer forever.
  std::size_t bytes_read = 0;
  // An endless source that fills every buffer it gets with non-newline bytes.
  LineReader reader([&](char* data, std::size_t size) -> Result<std::size_t> {
    std::fill(data, data + size, 'a');
    bytes_read += size;
    return size;
  });
  EXPECT_EQ(reader.next().status, LineStatus::kReadError);
  // The reader may read past the line bound by at most one buffer before it reports the error.
  EXPECT_LE(bytes_read, kMaxLineBytes + 1 + kLineBufferBytes);
}

TEST(LineReader, ReadsASocket) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string sent;
  // Line i holds i % 97 copies of one letter and ends in \r\n when i is a multiple of 3, otherwise
  // in \n; for example, i = 3 gives "ddd\r\n".
  for (int i = 0; i < 2000; ++i) {
    sent += std::string(static_cast<std::size_t>(i % 97), 'a' + i % 26) + (i % 3 ? "\n" : "\r\n");
  }
  sent += "tail";
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < sent.size()) {
      // Writes at most 777 bytes per call, so the data arrives in many pieces whose edges do not
      // line up with lines.
      const ssize_t count =
          ::write(fds[1], sent.data() + done, std::min<std::size_t>(777, sent.size() - done));
      if (count <= 0) {
        break;
      }
      done += static_cast<std::size_t>(count);
    }
    ::close(fds[1]);
  });
  // The reader runs on the test thread while the writer fills the socket. Closing the write end
  // gives the reader its end of stream.
  LineReader reader(read_from_fd(fds[0]));
  const std::vector<std::string> seen = read_all(reader);
  writer.join();
  ::close(fds[0]);
  // 2000 lines, then the unterminated "tail" as a last line, then the end marker.
  ASSERT_EQ(seen.size(), 2002u);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(seen[static_cast<std::size_t>(i)],
              "L:" + std::string(static_cast<std::size_t>(i % 97), 'a' + i % 26));
  }
  EXPECT_EQ(seen[2000], "L:tail");
  EXPECT_EQ(seen[2001], "E");
}

TEST(LineReader, ReportsTheSystemErrorOfABadDescriptor) {
  // Descriptor -1 makes the first read fail; the error text carries the system's message and its
  // number.
  LineReader reader(read_from_fd(-1));
  const LineResult result = reader.next();
  EXPECT_EQ(result.status, LineStatus::kReadError);
  EXPECT_EQ(result.error, "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace pexil::mesh
