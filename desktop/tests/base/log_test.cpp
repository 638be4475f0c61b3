/*
 * Tests the log facility: the fixed line layout of format_line, the level and target filter behind
 * enabled, and how installed settings send each line to standard output and to a size-limited
 * file. The LogFacility fixture points every install at a file in a nested folder under its own
 * temporary folder and uninstalls after each test, so no test inherits a sink from another. The
 * size tests pre-fill the file and use message_for_line_of to land a line exactly on the limit,
 * one byte past it, or far beyond it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/log.hpp"
#include "captured_fd.hpp"
#include "temp_folder.hpp"

namespace pexil::log {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

using testing::CapturedFd;

class LogFacility : public ::testing::Test {
 protected:
  // The installed log outlives a test unless removed here;
  // DropsEverythingBeforeInstallAndAfterUninstall relies on starting with none installed.
  void TearDown() override { uninstall_log(); }

  // The "nested" folder is not made by the fixture, so tests that install without creating it show
  // that install_log creates missing directories.
  fs::path log_file() const { return dir_.path() / "nested" / "Pexil.log"; }
  // The defaults give the real file limit and no copy on standard output; tests lower the limit or
  // turn on standard output only where they need to.
  void install(std::uint64_t limit = kDefaultFileLimit, bool to_stdout = false) {
    Settings settings;
    settings.to_stdout = to_stdout;
    settings.file = log_file();
    settings.file_limit = limit;
    install_log(settings);
  }
  // A message whose whole line, line feed included, is `bytes` long.
  static std::string message_for_line_of(std::size_t bytes) {
    // The frame is the prefix that format_line builds for an empty message, plus one for the line
    // feed. The tests log with kLib and Level::kInfo, so their prefixes match this one. For
    // example, with a 49-byte frame, message_for_line_of(100) gives 51 x's. `bytes` must be at
    // least the frame length; every caller here passes 100 or more.
    std::size_t frame = format_line(0, kLib, Level::kInfo, "").size() + 1;
    return std::string(bytes - frame, 'x');
  }

  testing::TempFolder dir_{"pexil-log"};
};

// timegm reads the fields as UTC, so the expected text does not depend on the machine's time zone;
// tm_year counts from 1900 and tm_mon from 0.
std::int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(::timegm(&tm));
}

TEST(LogLine, HasDateTimeTargetLevelAndMessageInUtc) {
  EXPECT_EQ(format_line(utc_seconds(2026, 1, 31, 9, 5, 7), kLib, Level::kInfo,
                        "Starting Pexil desktop v0.1.0"),
            "[2026-01-31][09:05:07][pexil_desktop_lib][INFO] Starting Pexil desktop v0.1.0");
}

TEST(LogLine, NamesEveryLevelInCapitals) {
  const std::pair<Level, const char*> cases[] = {
      {Level::kError, "[ERROR]"}, {Level::kWarn, "[WARN]"},   {Level::kInfo, "[INFO]"},
      {Level::kDebug, "[DEBUG]"}, {Level::kTrace, "[TRACE]"},
  };
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(format_line(0, kMesh, level, "m"),
              std::string("[1970-01-01][00:00:00][pexil_desktop_lib::mesh]") + name + " m");
  }
}

// Below info is dropped for every target. The shell windowing and webview targets, and targets
// under them such as "pexil_shell::webview::network", need warn or above.
TEST_F(LogFacility, DropsRecordsBelowInfoAndShellLayersBelowWarn) {
  install();
  struct Case {
    Level level;
    std::string_view target;
    bool passes;
  };
  const Case cases[] = {
      {Level::kTrace, kLib, false},
      {Level::kDebug, kLib, false},
      {Level::kDebug, kUpdater, false},
      {Level::kInfo, kLib, true},
      {Level::kWarn, kNotifyPanel, true},
      {Level::kError, kMesh, true},
      {Level::kInfo, kShellWindowing, false},
      {Level::kInfo, kShellWebView, false},
      {Level::kInfo, "pexil_shell::webview::network", false},
      {Level::kWarn, kShellWindowing, true},
      {Level::kError, kShellWebView, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enabled(c.level, c.target), c.passes) << c.target << " " << static_cast<int>(c.level);
  }
  // The debug line must not reach the file, and the info line must appear with its argument
  // formatted in.
  debug(kLib, "dropped {}", 1);
  info(kLib, "kept {}", 2);
  std::string text = read_file(log_file());
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("[pexil_desktop_lib][INFO] kept 2\n"), std::string::npos);
}

// enabled is false before any install, and a line logged after uninstall_log is lost, not written.
TEST_F(LogFacility, DropsEverythingBeforeInstallAndAfterUninstall) {
  EXPECT_FALSE(enabled(Level::kError, kLib));
  install();
  uninstall_log();
  error(kLib, "lost");
  EXPECT_FALSE(log_installed());
  EXPECT_EQ(read_file(log_file()), "");
}

TEST_F(LogFacility, WritesTheSameLineToStandardOutputAndTheFile) {
  fs::path out = dir_.path() / "stdout";
  {
    // Standard output goes to `out` only within this block, so the log is uninstalled before the
    // capture ends.
    CapturedFd capture(STDOUT_FILENO, out);
    install(kDefaultFileLimit, /*to_stdout=*/true);
    warn(kUpdater, "same {}", "line");
    uninstall_log();
  }
  std::string file_text = read_file(log_file());
  EXPECT_EQ(read_file(out), file_text);
  EXPECT_NE(file_text.find("[pexil_desktop_lib::updater][WARN] same line\n"), std::string::npos);
}

TEST_F(LogFacility, CreatesTheDirectoryAndAppendsToAnExistingFile) {
  fs::create_directories(log_file().parent_path());
  std::ofstream(log_file()) << "earlier\n";
  // Installing over an existing file appends to it; "earlier" stays first.
  install();
  info(kLib, "later");
  std::string text = read_file(log_file());
  EXPECT_TRUE(text.starts_with("earlier\n"));
  EXPECT_TRUE(text.ends_with("later\n"));
}

// The file starts 100 bytes short of the limit, and a 100-byte line reaches it exactly. The file
// keeps its leading 'a', so a new file starts only when a line would pass the limit, not when it
// meets it.
TEST_F(LogFacility, LineThatFillsTheFileExactlyToTheLimitIsAppended) {
  fs::create_directories(log_file().parent_path());
  { std::ofstream(log_file()) << std::string(kDefaultFileLimit - 100, 'a'); }
  install();
  info(kLib, "{}", message_for_line_of(100));
  EXPECT_EQ(fs::file_size(log_file()), kDefaultFileLimit);
  EXPECT_EQ(read_file(log_file()).front(), 'a');
}

TEST_F(LogFacility, LineThatWouldPassTheLimitStartsANewFile) {
  fs::create_directories(log_file().parent_path());
  { std::ofstream(log_file()) << std::string(kDefaultFileLimit - 100, 'a'); }
  install();
  // At 101 bytes the line would end one byte past the limit. The file then holds only this line:
  // its size is 101 and it begins with '['.
  std::string message = message_for_line_of(101);
  info(kLib, "{}", message);
  EXPECT_EQ(fs::file_size(log_file()), 101u);
  std::string text = read_file(log_file());
  EXPECT_TRUE(text.starts_with("["));
  EXPECT_TRUE(text.ends_with(message + "\n"));
  // Only the current file exists: no rotated copies beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(log_file().parent_path()), {}), 1);
}

TEST_F(LogFacility, EmptyFileTakesALineLongerThanTheLimitWhole) {
  // An empty file takes a 1500-byte line whole, even with a limit of 1000, rather than cutting or
  // refusing it. After that any further line passes the limit, so "next" begins a new file.
  install(/*limit=*/1000);
  std::string message = message_for_line_of(1500);
  info(kLib, "{}", message);
  EXPECT_EQ(fs::file_size(log_file()), 1500u);
  // The next line no longer fits, so it starts a new file.
  info(kLib, "next");
  EXPECT_TRUE(read_file(log_file()).ends_with("] next\n"));
  EXPECT_LT(fs::file_size(log_file()), 100u);
}

TEST_F(LogFacility, EmptyFileTakesALineLongerThanTheRealLimitWhole) {
  install();
  // The same holds at the default limit: the line is kept whole at kDefaultFileLimit + 100 bytes.
  info(kLib, "{}", message_for_line_of(kDefaultFileLimit + 100));
  EXPECT_EQ(fs::file_size(log_file()), kDefaultFileLimit + 100);
}

TEST_F(LogFacility, FileAtOrOverTheLimitAtStartIsDeleted) {
  struct Case {
    std::uint64_t size;
    bool kept;
  };
  const Case cases[] = {
      {kDefaultFileLimit - 1, true},
      {kDefaultFileLimit, false},
      {kDefaultFileLimit + 5, false},
  };
  for (const auto& c : cases) {
    // Each case uninstalls first, so install runs again on a file of exactly c.size bytes. One
    // byte under the limit is kept; at or over it, the file reads as empty afterwards.
    uninstall_log();
    fs::create_directories(log_file().parent_path());
    fs::remove(log_file());
    { std::ofstream(log_file()) << 'a'; }
    fs::resize_file(log_file(), c.size);
    install();
    EXPECT_EQ(fs::file_size(log_file()), c.kept ? c.size : 0u) << c.size;
  }
}

}  // namespace
}  // namespace pexil::log
