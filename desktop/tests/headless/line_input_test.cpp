// Reading the request stream: lines, the last line without a line feed, the cap on one
// line, and stopping early.

#include "headless/line_input.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace pexil::headless {
namespace {

// A descriptor at the start of a file that holds `content`; the file ends there.
class InputFile {
 public:
  explicit InputFile(const std::string& content) : fd_(::memfd_create("input", MFD_CLOEXEC)) {
    EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~InputFile() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The items read until the end, written as text: the line, "<too long>" or "<end>".
std::vector<std::string> read_all(LineInput& input) {
  std::vector<std::string> items;
  for (;;) {
    InputItem item = input.next();
    if (auto* line = std::get_if<Line>(&item)) {
      items.push_back(line->text);
    } else if (std::holds_alternative<LineTooLong>(item)) {
      items.push_back("<too long>");
    } else {
      items.push_back("<end>");
      return items;
    }
  }
}

TEST(LineInput, SplitsLinesAndKeepsTheLastOneWithoutALineFeed) {
  InputFile file("one\ntwo\r\n\nlast");
  LineInput input(file.fd(), -1);
  EXPECT_EQ(read_all(input), (std::vector<std::string>{"one", "two\r", "", "last", "<end>"}));
}

TEST(LineInput, LinesOverTheCapAreSkippedAndReported) {
  const std::string at_cap(16, 'a');
  InputFile file(std::string(40, 'x') + "\n" + at_cap + "\n" + std::string(17, 'y') + "\nshort\n" +
                 std::string(100, 'z'));
  LineInput input(file.fd(), -1, 16);
  EXPECT_EQ(read_all(input), (std::vector<std::string>{"<too long>", at_cap, "<too long>", "short",
                                                       "<too long>", "<end>"}));
}

TEST(LineInput, ALineOfSeveralMegabytesArrivesWhole) {
  const std::string big(6 << 20, 'm');
  InputFile file(big + "\nnext\n");
  LineInput input(file.fd(), -1);
  EXPECT_EQ(read_all(input), (std::vector<std::string>{big, "next", "<end>"}));
}

TEST(LineInput, TheStopDescriptorEndsReadingWhileInputIsStillOpen) {
  int input_pipe[2];
  int stop_pipe[2];
  ASSERT_EQ(::pipe(input_pipe), 0);
  ASSERT_EQ(::pipe(stop_pipe), 0);
  ASSERT_EQ(::write(input_pipe[1], "first\n", 6), 6);
  LineInput input(input_pipe[0], stop_pipe[0]);
  InputItem item = input.next();
  ASSERT_TRUE(std::holds_alternative<Line>(item));
  EXPECT_EQ(std::get<Line>(item).text, "first");
  ASSERT_EQ(::write(stop_pipe[1], "x", 1), 1);
  EXPECT_TRUE(std::holds_alternative<InputEnded>(input.next()));
  for (int fd : {input_pipe[0], input_pipe[1], stop_pipe[0], stop_pipe[1]}) {
    ::close(fd);
  }
}

}  // namespace
}  // namespace pexil::headless
