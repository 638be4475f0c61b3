/*
 * Tests the lifecycle handlers against a recording backend. on_run_event is driven with each kind
 * of run event, on_window_event with close requests, and hard_exit runs in death tests. The exit
 * callback handed to on_run_event throws Exited, so the test reads the status back without the
 * process ending. Each test logs to its own temporary file, and the log is uninstalled in
 * TearDown.
 */
#include "app/lifecycle.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "recording_backend.hpp"
#include "test_support.hpp"

namespace pexil::app {
namespace {

using shell::RunEvent;
using shell::WindowEvent;
using testing::Exited;

// The recording backend, also counting window-state saves and failing them on request.
class SavingBackend : public testing::RecordingBackend {
 public:
  // The counter goes up before the failure check, so a failed save still counts as one attempt.
  Result<void> save_window_state() override {
    ++saves;
    if (save_fails) {
      return fail("No space left on device (os error 28)");
    }
    return {};
  }
  int saves = 0;
  bool save_fails = false;
};

class RunEventHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Settings settings;
    settings.to_stdout = false;
    settings.file = dir_.path() / "Pexil.log";
    log::install_log(settings);
  }
  void TearDown() override { log::uninstall_log(); }

  // The status the handler ended the process with, or nothing when it did not.
  std::optional<int> deliver(const RunEvent& event) {
    try {
      // The callback throws, so control comes back to this catch. Reaching the nullopt return
      // means the handler never asked to exit.
      on_run_event(handle_, event, [](int status) { throw Exited{status}; });
    } catch (const Exited& exited) {
      return exited.status;
    }
    return std::nullopt;
  }
  std::string log_text() const { return testing::read_file(dir_.path() / "Pexil.log"); }

  testing::TempFolder dir_;
  std::shared_ptr<SavingBackend> backend_ = std::make_shared<SavingBackend>();
  shell::ShellHandle handle_ = testing::make_test_handle(backend_);
};

TEST_F(RunEventHandler, ExitRequestSavesLogsAndEndsWithItsCodeOrZero) {
  struct Case {
    std::optional<int> code;
    int status;
  };
  // A missing code ends with 0, and others pass through unchanged. 2147483646 is one below
  // kRestartExitCode (2147483647, checked below), so it still counts as a plain exit.
  const Case cases[] = {{std::nullopt, 0}, {0, 0}, {3, 3}, {-1, -1}, {2147483646, 2147483646}};
  int expected_saves = 0;
  for (const auto& c : cases) {
    auto status = deliver({RunEvent::Kind::kExitRequested, c.code});
    // Each exit request saves the window state once before exiting.
    ++expected_saves;
    EXPECT_EQ(status, c.status) << c.code.value_or(-99);
    EXPECT_EQ(backend_->saves, expected_saves);
  }
  std::string text = log_text();
  EXPECT_NE(text.find("][pexil_desktop_lib][INFO] Lifecycle: hard-exit ("), std::string::npos)
      << text;
  // The exit request is never handed back to the shell.
  EXPECT_TRUE(backend_->exits().empty());
}

TEST_F(RunEventHandler, HardExitLineSaysWebViewTeardownIsSkipped) {
  deliver({RunEvent::Kind::kExitRequested, std::nullopt});
  std::string text = log_text();
  auto start = text.find("Lifecycle: hard-exit");
  ASSERT_NE(start, std::string::npos);
  // Cuts the hard-exit line at its newline, so the check looks at that line only.
  std::string line = text.substr(start, text.find('\n', start) - start);
  EXPECT_NE(line.find("(skipping web-view teardown)"), std::string::npos) << line;
}

TEST_F(RunEventHandler, FailedSaveStillLogsAndExits) {
  backend_->save_fails = true;
  // The failed save does not stop the exit: the status is still 7, after a single attempt.
  EXPECT_EQ(deliver({RunEvent::Kind::kExitRequested, 7}), 7);
  EXPECT_EQ(backend_->saves, 1);
  EXPECT_NE(log_text().find("Lifecycle: hard-exit"), std::string::npos);
}

TEST_F(RunEventHandler, RestartCodeAndOtherEventsPassUntouched) {
  // The restart code and the events other than an exit request must neither exit, save nor log.
  const RunEvent events[] = {
      {RunEvent::Kind::kExitRequested, shell::kRestartExitCode},
      {RunEvent::Kind::kReady, std::nullopt},
      {RunEvent::Kind::kExit, std::nullopt},
      {RunEvent::Kind::kExit, 0},
      {RunEvent::Kind::kOther, std::nullopt},
  };
  for (const auto& event : events) {
    EXPECT_EQ(deliver(event), std::nullopt);
  }
  EXPECT_EQ(backend_->saves, 0);
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(shell::kRestartExitCode, 2147483647);
}

TEST(WindowEventHandler, ClosingMainRequestsExitWithZeroAndNothingElseDoes) {
  struct Case {
    WindowEvent event;
    bool requests_exit;
  };
  // Only the exact label "main" counts: "Main" and "main " with a trailing space do not.
  const Case cases[] = {
      {{"main", WindowEvent::Kind::kCloseRequested}, true},
      {{"notify", WindowEvent::Kind::kCloseRequested}, false},
      {{"Main", WindowEvent::Kind::kCloseRequested}, false},
      {{"main ", WindowEvent::Kind::kCloseRequested}, false},
      {{"main", WindowEvent::Kind::kOther}, false},
  };
  for (const auto& c : cases) {
    // A fresh backend for each case keeps recorded exits from carrying over between cases.
    auto backend = std::make_shared<testing::RecordingBackend>();
    on_window_event(testing::make_test_handle(backend), c.event);
    auto expected =
        c.requests_exit ? std::vector<std::optional<int>>{0} : std::vector<std::optional<int>>{};
    EXPECT_EQ(backend->exits(), expected) << "'" << c.event.label << "'";
  }
}

TEST(HardExit, EndsTheProcessAtOnceWithTheStatus) {
  // The threadsafe style re-runs the test binary for each death test, so the child starts clean.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(hard_exit(3), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(hard_exit(0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pexil::app
