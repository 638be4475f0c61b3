#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/byte_scan.hpp"

namespace pexil {
namespace {

std::size_t expected_unescaped(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != '"' &&
         text[i] != '\\') {
    ++i;
  }
  return i;
}

std::size_t expected_ascii(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
    ++i;
  }
  return i;
}

// One width of the scans.
struct Scans {
  const char* name;
  std::size_t (*string_run)(const char*, const char*, bool&);
  std::size_t (*unescaped_run)(const char*, const char*);
  std::size_t (*ascii_run)(const char*, const char*);
};

const Scans kScanWidths[] = {
    {"widest scans", string_run, unescaped_run, ascii_run},
    {"SSE2 scans", string_run_baseline, unescaped_run_baseline, ascii_run_baseline},
};

// Each text lies at the very end of a buffer of its own size, so that a scan reading past
// the text would be seen by the address sanitizer.
struct ExactBuffer {
  explicit ExactBuffer(const std::string& text)
      : bytes(std::make_unique<char[]>(text.size() + 1)), size(text.size()) {
    text.copy(bytes.get(), text.size());
  }
  const char* begin() const { return bytes.get(); }
  const char* end() const { return bytes.get() + size; }
  std::unique_ptr<char[]> bytes;
  std::size_t size;
};

// Every length from empty to past two wide blocks, with the stopping byte at every
// position, for both widths of scan: the runs end exactly where a byte-by-byte look says.
TEST(ByteScans, RunsEndAtTheFirstStoppingByteForEveryLengthAndPosition) {
  const char stoppers[] = {'"', '\\', '\n', '\x01', '\x1f'};
  for (const Scans& scans : kScanWidths) {
    SCOPED_TRACE(scans.name);
    for (std::size_t length = 0; length <= 70; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        for (char stopper : stoppers) {
          std::string text(length, 'x');
          if (at < length) {
            text[at] = stopper;
          }
          ExactBuffer buffer(text);
          bool invalid = false;
          EXPECT_EQ(scans.unescaped_run(buffer.begin(), buffer.end()), expected_unescaped(text))
              << length << " " << at;
          EXPECT_EQ(scans.string_run(buffer.begin(), buffer.end(), invalid),
                    expected_unescaped(text))
              << length << " " << at;
          EXPECT_FALSE(invalid);
          EXPECT_EQ(scans.ascii_run(buffer.begin(), buffer.end()), length);
        }
        std::string high(length, 'x');
        if (at < length) {
          high[at] = '\xc3';
        }
        ExactBuffer buffer(high);
        EXPECT_EQ(scans.ascii_run(buffer.begin(), buffer.end()), expected_ascii(high));
        EXPECT_EQ(scans.unescaped_run(buffer.begin(), buffer.end()), length);
      }
    }
  }
}

// Non-ASCII text in a short tail: well-formed sequences are passed over, a malformed one
// ends the run and is reported, and a stopping byte after them still ends it.
TEST(ByteScans, StringRunChecksTheUtf8OfShortTails) {
  const struct {
    std::string text;
    std::size_t run;
    bool invalid;
  } cases[] = {
      {"caf\xc3\xa9", 5, false},
      {"caf\xc3\xa9\"x", 5, false},
      {"\xe2\x82\xac and \"", 8, false},
      {"ab\xc3", 2, true},
      {"ab\xff"
       "cd",
       2, true},
      {"ab\"\xff", 2, false},
      {std::string(20, 'x') + "\xc3\xa9\n", 22, false},
  };
  for (const Scans& scans : kScanWidths) {
    SCOPED_TRACE(scans.name);
    for (const auto& c : cases) {
      ExactBuffer buffer(c.text);
      bool invalid = false;
      EXPECT_EQ(scans.string_run(buffer.begin(), buffer.end(), invalid), c.run) << c.text;
      EXPECT_EQ(invalid, c.invalid) << c.text;
    }
  }
}

}  // namespace
}  // namespace pexil
