/*
 * Checks that frames written by frame_line come back equal through classify_line, both one at a
 * time and across a socket through LineReader. Also checks that classify_line agrees with
 * classify_line_generally on lines at and near the written msg layout. TextMaker draws texts from
 * a seeded std::mt19937, so every run builds the same frames. Its texts mix runs of plain letters
 * with pieces the writer must escape or the reader must decode.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "describe.hpp"
#include "mesh/classifier.hpp"
#include "mesh/frame.hpp"
#include "mesh/line_reader.hpp"

namespace pexil::mesh {
namespace {

// Texts built from the pieces that stress the writer and the reader: line feeds, quotation
// marks, backslashes, every control character, DEL, non-ASCII of every length, JSON
// punctuation and text that looks like an escape.
class TextMaker {
 public:
  // The pieces are every byte below 0x20 as a one-byte string, followed by the listed strings. The
  // vector does not change after construction and is indexed by text().
  explicit TextMaker(unsigned seed) : random_(seed) {
    for (int byte = 0; byte < 0x20; ++byte) {
      pieces_.emplace_back(1, static_cast<char>(byte));
    }
    for (const char* piece : {"a",
                              "Z",
                              " ",
                              "\"",
                              "\\",
                              "/",
                              "\x7f",
                              "\xc3\xa9",
                              "\xe2\x82\xac",
                              "\xe2\x80\xa8",
                              "\xf0\x9f\x98\x80",
                              "\xf4\x8f\xbf\xbf",
                              "{",
                              "}",
                              "[",
                              "]",
                              ":",
                              ",",
                              "\\u0000",
                              "\\n",
                              "msg",
                              "\r\n"}) {
      pieces_.emplace_back(piece);
    }
  }

  std::string text() {
    std::string out;
    // Each text takes 0 to 40 picks, so empty texts occur as well.
    const int length = std::uniform_int_distribution<int>(0, 40)(random_);
    for (int i = 0; i < length; ++i) {
      // Mostly plain letters, so runs long enough for the wide scans occur too.
      if (std::uniform_int_distribution<int>(0, 3)(random_) == 0) {
        // Value 0 out of 0..3 takes a random piece, so about one pick in four; the other picks add
        // 1 to 20 'x' letters.
        out += pieces_[std::uniform_int_distribution<std::size_t>(0, pieces_.size() - 1)(random_)];
      } else {
        out += std::string(std::uniform_int_distribution<std::size_t>(1, 20)(random_), 'x');
      }
    }
    return out;
  }

  std::vector<std::string> list() {
    // Lists of 0 to 4 texts.
    std::vector<std::string> out(std::uniform_int_distribution<std::size_t>(0, 4)(random_));
    for (auto& text_in_list : out) {
      text_in_list = text();
    }
    return out;
  }

  Frame frame() {
    // The three variants are equally likely, and Msg fills all seven fields, including kind and
    // reply_to.
    switch (std::uniform_int_distribution<int>(0, 2)(random_)) {
      case 0:
        return Hi{text(), text(), list()};
      case 1:
        return Chans{text(), list()};
      default:
        return Msg{text(), text(), text(), text(), text(), text(), text()};
    }
  }

 private:
  std::mt19937 random_;
  std::vector<std::string> pieces_;
};

TEST(RoundTrip, RandomFramesAreWrittenOnOneLineAndReadBackEqual) {
  // A fixed seed makes the 5000 frames the same on every run.
  TextMaker maker(20260101);
  for (int i = 0; i < 5000; ++i) {
    const Frame frame = maker.frame();
    std::string line = frame_line(frame);
    // The only line feed must be the last byte, so every line feed and control byte in the texts
    // must have been written escaped.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << describe(frame);
    // classify_line takes a line without its ending, as LineReader delivers it.
    line.pop_back();
    ASSERT_EQ(classify_line(line), LineClass{frame}) << line;
  }
}

// Lines in the writer's own "msg" layout are matched directly; every line near that layout
// (each prefix, each one-byte change, whitespace, another order, escapes, non-ASCII) is
// read exactly as the general reading reads it.
TEST(RoundTrip, TheWrittenMessageLayoutIsReadAsTheGeneralReadingReadsIt) {
  TextMaker maker(424242);
  std::vector<Msg> messages = {
      {"n_0123456789ab", "general", "ann", "hello there", "2024-01-01T00:00:00Z", "", ""},
      {"n_1", "c", "n\xc3\xa9", std::string(70, 'b'), "t", "reply", "n_0"},
      {"", "", "", "", "", "", ""},
  };
  for (int i = 0; i < 12; ++i) {
    messages.push_back(Msg{maker.text(), maker.text(), maker.text(), maker.text(), maker.text(),
                           maker.text(), maker.text()});
  }
  // Returns both classifiers' results for one line, the general reading first.
  const auto both_ways = [](std::string_view line) {
    return std::pair{classify_line_generally(line), classify_line(line)};
  };
  // Bytes put in place of each single byte: whitespace, JSON punctuation, a plain letter, a
  // control byte and non-ASCII bytes.
  const char replacements[] = {' ', '"', '\\', 'x', '\x01', '\xff', '\xc3', '}', ',', ':'};
  for (const auto& msg : messages) {
    std::string line = frame_line(msg);
    line.pop_back();
    // Candidates are the line itself, with a space after or before it, with a stray closing brace,
    // and with a space after the opening brace. Every proper prefix and every single-byte
    // replacement are added below.
    std::vector<std::string> candidates = {line, line + " ", " " + line, line + "}",
                                           "{ " + line.substr(1)};
    for (std::size_t length = 0; length < line.size(); ++length) {
      candidates.push_back(line.substr(0, length));
    }
    for (std::size_t at = 0; at < line.size(); ++at) {
      for (char replacement : replacements) {
        std::string changed = line;
        changed[at] = replacement;
        candidates.push_back(changed);
      }
    }
    for (const auto& candidate : candidates) {
      const auto [general, direct] = both_ways(candidate);
      // Compared through describe, which gives one text per LineClass; ASSERT stops at the first
      // candidate that differs.
      ASSERT_EQ(describe(direct), describe(general)) << candidate;
    }
    // The unchanged line itself must read back as the original message.
    EXPECT_EQ(both_ways(line).second, LineClass{Frame{msg}}) << line;
  }
  // The same message in another member order, and with an escape that decodes to a plain
  // letter, reads as the same frame.
  const std::string reordered =
      R"({"d":{"chan":"c","id":"i","nick":"n","body":"b","ts":"t","kind":"","reply_to":""},"t":"msg"})";
  const std::string escaped =
      R"({"t":"msg","d":{"id":"i","chan":"c","nick":"n","body":"\u0062","ts":"t","kind":"","reply_to":""}})";
  const LineClass expected{Frame{Msg{"i", "c", "n", "b", "t", "", ""}}};
  for (const auto& line : {reordered, escaped}) {
    const auto [general, direct] = both_ways(line);
    EXPECT_EQ(direct, general) << line;
    EXPECT_EQ(direct, expected) << line;
  }
}

TEST(RoundTrip, RandomMessagesCrossASocketThroughTheLineReader) {
  TextMaker maker(7);
  // 1000 random messages joined into one stream, each ending with the line feed that frame_line
  // adds.
  std::vector<Frame> frames;
  std::string stream;
  for (int i = 0; i < 1000; ++i) {
    frames.push_back(Msg{maker.text(), maker.text(), maker.text(), maker.text(), maker.text(),
                         maker.text(), maker.text()});
    stream += frame_line(frames.back());
  }
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < stream.size()) {
      // Writes as much as the socket takes per call and resumes from done after a partial write.
      const ssize_t count = ::write(fds[1], stream.data() + done, stream.size() - done);
      if (count <= 0) {
        break;
      }
      done += static_cast<std::size_t>(count);
    }
    ::close(fds[1]);
  });
  LineReader reader(read_from_fd(fds[0]));
  std::size_t index = 0;
  // Reads until the first status that is not a line, which is expected to be end of stream after
  // the last frame.
  for (LineResult result = reader.next(); result.status == LineStatus::kLine;
       result = reader.next()) {
    // Stops the test before frames[index] is read out of range if the reader yields more lines
    // than were sent.
    ASSERT_LT(index, frames.size());
    EXPECT_EQ(classify_line(result.line), LineClass{frames[index]});
    ++index;
  }
  writer.join();
  ::close(fds[0]);
  // Every frame sent must have arrived, with none lost or merged.
  EXPECT_EQ(index, frames.size());
}

}  // namespace
}  // namespace pexil::mesh
