// js_log: the level mapping, the record's text and target, and the level filter, seen in the
// real sinks (standard output and a log file).

#include "commands/js_log.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "commands/dispatcher.hpp"
#include "invocation_probe.hpp"
#include "process_runtime.hpp"
#include "recording_backend.hpp"
#include "temp_folder.hpp"

namespace pexil::commands {
namespace {

using Json = nlohmann::json;

// Before each test, logging at level info is installed to standard output and to a file in a fresh
// temporary folder, and it is removed after the test.
class JsLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::install_log({.overall = log::Level::kInfo, .to_stdout = true, .file = file()});
  }
  void TearDown() override { log::uninstall_log(); }
  std::filesystem::path file() const { return folder_ / "Pexil.log"; }
  std::string file_text() const { return pexil::testing::read_file(file()); }

  const pexil::testing::TempFolder folder_{"pexil-js-log"};
};

// Only the exact lower-case "error", "warn" and "debug" pick their level. Every other text maps to
// info, including "trace", upper-case and mixed-case names, the empty string, a trailing space and
// "warning".
TEST(JsLogLevel, OnlyTheThreeExactNamesChangeTheLevel) {
  const std::vector<std::pair<std::string, log::Level>> cases = {
      {"error", log::Level::kError}, {"warn", log::Level::kWarn},  {"debug", log::Level::kDebug},
      {"info", log::Level::kInfo},   {"trace", log::Level::kInfo}, {"WARN", log::Level::kInfo},
      {"Error", log::Level::kInfo},  {"", log::Level::kInfo},      {"warn ", log::Level::kInfo},
      {"warning", log::Level::kInfo}};
  for (const auto& [name, level] : cases) {
    EXPECT_EQ(js_log_level(name), level) << '"' << name << '"';
  }
}

// Each case deletes the file and installs logging again, so the file holds only this record. Its
// text equals the captured output, so both sinks get the same line.
TEST_F(JsLogTest, RecordsReachBothSinksWithPrefixTargetAndLevel) {
  struct Case {
    std::string level;
    std::string expected_tail;  // after the date and time
  };
  const std::vector<Case> cases = {
      {"warn", "[pexil_desktop_lib][WARN] [JS] page says {}\n"},
      {"error", "[pexil_desktop_lib][ERROR] [JS] page says {}\n"},
      {"WARN", "[pexil_desktop_lib][INFO] [JS] page says {}\n"},
      {"info", "[pexil_desktop_lib][INFO] [JS] page says {}\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file());
    log::install_log({.overall = log::Level::kInfo, .to_stdout = true, .file = file()});
    ::testing::internal::CaptureStdout();
    // The braces in the message come out literally, so the message is not used as a format string.
    js_log(c.level, "page says {}");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.ends_with(c.expected_tail)) << c.level << ": " << out;
    EXPECT_EQ(file_text(), out) << c.level;
  }
}

// Leading and trailing spaces, a newline, a tab, quotes and a multi-byte character all reach the
// file as given.
TEST_F(JsLogTest, TheMessageIsKeptUnchanged) {
  const std::string message = "  two\nlines\t and \"quotes\" \xE2\x9C\x93 ";
  js_log("warn", message);
  EXPECT_TRUE(file_text().ends_with("[WARN] [JS] " + message + "\n")) << file_text();
}

// Below the installed level, a debug record reaches neither sink.
TEST_F(JsLogTest, DebugLinesAreDroppedAtLevelInfo) {
  ::testing::internal::CaptureStdout();
  js_log("debug", "hidden");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(file_text(), "");
}

TEST_F(JsLogTest, ThroughTheDispatcherItAnswersNullAndRefusalsLogNothing) {
  auto backend = std::make_shared<testing::RecordingBackend>();
  auto handle = testing::make_test_handle(backend, std::make_shared<description::Description>(),
                                          testing::process_runtime());
  // The operations are empty, yet js_log is still answered, so it runs without a slot of
  // CommandOperations.
  Dispatcher dispatcher{CommandOperations{}};

  auto logged = std::make_shared<testing::AnswerProbe>();
  auto invocation = testing::make_invocation(
      "js_log", {{"level", "warn"}, {"message", "from the page"}}, handle, logged);
  ASSERT_TRUE(dispatcher.dispatch(invocation));
  ASSERT_TRUE(logged->wait());
  EXPECT_EQ(logged->value(), Json(nullptr));
  EXPECT_TRUE(file_text().ends_with("[pexil_desktop_lib][WARN] [JS] from the page\n"));

  for (Json args :
       {Json{{"level", "warn"}}, Json{{"level", 2}, {"message", "x"}}, Json{{"message", "x"}}}) {
    // Each refusal starts from a new empty file with standard output off, so any text written
    // would show as a non-empty file.
    std::filesystem::remove(file());
    log::install_log({.overall = log::Level::kInfo, .to_stdout = false, .file = file()});
    auto refused = std::make_shared<testing::AnswerProbe>();
    auto bad = testing::make_invocation("js_log", args, handle, refused);
    ASSERT_TRUE(dispatcher.dispatch(bad));
    ASSERT_TRUE(refused->wait());
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(file_text(), "") << args.dump();
  }
}

}  // namespace
}  // namespace pexil::commands
