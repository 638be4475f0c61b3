/*
 * Tests the panic hook that install_panic_hook puts in front of the process's current hook. Once
 * the log is installed, the hook writes an error-level "PANIC at file:line:column: message" line
 * to it. In every case shown, it then passes the panic on to the previous hook. The fixture
 * installs a recording lambda as that previous hook, so each test can inspect the forwarded
 * PanicInfo, and TearDown restores the original hook and uninstalls the log. The
 * PanicHookOverDefault tests chain onto default_panic_hook instead and capture the real standard
 * output and error.
 */
#include "app/panic_hook.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/log.hpp"
#include "devicelink/device_link.hpp"
#include "test_support.hpp"

namespace pexil::app {
namespace {

// Puts a recording hook in place as the "previous" hook, installs the real hook over it, and
// restores the process's hook afterwards.
class PanicHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // set_panic_hook returns the hook it replaced, which is kept so TearDown can put it back.
    original_ = set_panic_hook([this](const PanicInfo& info) { previous_calls_.push_back(info); });
    // This must follow set_panic_hook, so that the recording lambda is the previous hook the real
    // one forwards to.
    install_panic_hook();
  }
  void TearDown() override {
    set_panic_hook(original_);
    log::uninstall_log();
  }
  void install_log() {
    log::Settings settings;
    settings.to_stdout = false;
    settings.file = dir_.path() / "Pexil.log";
    log::install_log(settings);
  }
  std::string log_text() const { return testing::read_file(dir_.path() / "Pexil.log"); }

  testing::TempFolder dir_;
  PanicHook original_;
  std::vector<PanicInfo> previous_calls_;
};

TEST_F(PanicHookTest, LogsTextPanicAtErrorWithItsLocationThenCallsThePreviousHook) {
  install_log();
  int line = 0;
  // The test carries on after run_guarded. The recorded line is the panic call's own line, which
  // the hook must report.
  run_guarded([&] {
    line = __LINE__ + 1;
    panic("unable to create thread with 8MiB stack: Resource temporarily unavailable");
  });
  ASSERT_EQ(previous_calls_.size(), 1u);
  const PanicInfo& info = previous_calls_[0];
  EXPECT_EQ(info.line, static_cast<std::uint32_t>(line));
  // The column comes from info, since the test cannot state it by itself.
  std::string expected = "[pexil_desktop_lib][ERROR] PANIC at " + info.file + ":" +
                         std::to_string(line) + ":" + std::to_string(info.column) +
                         ": unable to create thread with 8MiB stack: Resource temporarily "
                         "unavailable\n";
  EXPECT_NE(log_text().find(expected), std::string::npos) << log_text();
}

TEST_F(PanicHookTest, NamesANonTextPayload) {
  install_log();
  // A nullopt message stands for a non-text payload. It is logged by a placeholder and forwarded
  // still empty.
  report_panic(PanicInfo{"src/x.cpp", 10, 3, std::nullopt});
  EXPECT_NE(log_text().find("[ERROR] PANIC at src/x.cpp:10:3: <non-string panic payload>\n"),
            std::string::npos);
  ASSERT_EQ(previous_calls_.size(), 1u);
  EXPECT_EQ(previous_calls_[0].message, std::nullopt);
}

TEST_F(PanicHookTest, BeforeTheLogIsUpOnlyThePreviousHookReports) {
  // Installing the log afterwards shows that an early panic was neither buffered nor written late.
  report_panic(PanicInfo{"src/x.cpp", 1, 1, "early"});
  ASSERT_EQ(previous_calls_.size(), 1u);
  EXPECT_EQ(previous_calls_[0].message, "early");
  install_log();
  EXPECT_EQ(log_text(), "");
}

// A device link without system randomness is the attempt's panic: the hook logs it, while the
// page's call is still rejected with the same text.
TEST_F(PanicHookTest, LogsTheDeviceLinksMissingRandomness) {
  install_log();
  devicelink::DeviceLinkEnvironment environment;
  // Entropy fails and open_url only records a call, so the test can see that the browser stays
  // closed.
  environment.entropy = [](std::span<std::uint8_t>) -> Result<void> {
    return fail("Operation not permitted (os error 1)");
  };
  bool browser_opened = false;
  environment.open_url = [&](const std::string&) -> Result<void> {
    browser_opened = true;
    return {};
  };
  const auto result = devicelink::start_device_link("https://chat.example", {}, environment);
  ASSERT_FALSE(result.ok());
  const std::string message = "no system randomness: Operation not permitted (os error 1)";
  // The returned error carries the same text as the logged panic.
  EXPECT_EQ(result.error(), message);
  EXPECT_FALSE(browser_opened);
  ASSERT_EQ(previous_calls_.size(), 1u);
  const PanicInfo& info = previous_calls_[0];
  // The reported location lies in the device link's code, not in this test.
  EXPECT_TRUE(info.file.ends_with("device_link.cpp")) << info.file;
  EXPECT_NE(log_text().find("[pexil_desktop_lib][ERROR] PANIC at " + info.location() + ": " +
                            message + "\n"),
            std::string::npos)
      << log_text();
}

TEST(PanicHookLine, JoinsLocationAndMessage) {
  EXPECT_EQ(panic_log_line(PanicInfo{"a.cpp", 1, 2, "boom"}), "PANIC at a.cpp:1:2: boom");
  EXPECT_EQ(panic_log_line(PanicInfo{"a.cpp", 1, 2, std::nullopt}),
            "PANIC at a.cpp:1:2: <non-string panic payload>");
}

// Over the real default hook, before the log is installed, a panic reaches standard error
// and nothing reaches standard output.
TEST(PanicHookOverDefault, BeforeTheLogIsUpReportsOnlyOnStandardError) {
  testing::TempFolder dir;
  // Here the previous hook is the real default one, not a recorder.
  PanicHook original = set_panic_hook(default_panic_hook());
  install_panic_hook();
  {
    // The captures last until the closing brace, so the files are complete before they are read.
    testing::CapturedFd out(STDOUT_FILENO, dir.path() / "out");
    testing::CapturedFd err(STDERR_FILENO, dir.path() / "err");
    report_panic(PanicInfo{"src/y.cpp", 4, 5, "before the log"});
  }
  set_panic_hook(original);
  // With no log installed, nothing may reach standard output.
  EXPECT_EQ(testing::read_file(dir.path() / "out"), "");
  EXPECT_NE(
      testing::read_file(dir.path() / "err").find("panicked at src/y.cpp:4:5:\nbefore the log"),
      std::string::npos);
}

TEST(PanicHookOverDefault, WithTheLogUpLogsAndStillReportsOnStandardError) {
  testing::TempFolder dir;
  PanicHook original = set_panic_hook(default_panic_hook());
  install_panic_hook();
  {
    testing::CapturedFd out(STDOUT_FILENO, dir.path() / "out");
    testing::CapturedFd err(STDERR_FILENO, dir.path() / "err");
    log::Settings settings;
    // to_stdout keeps its default here, and the test expects standard output to equal the log file
    // byte for byte.
    settings.file = dir.path() / "Pexil.log";
    log::install_log(settings);
    report_panic(PanicInfo{"src/y.cpp", 4, 5, "after"});
    // The log is uninstalled while the captures are still open.
    log::uninstall_log();
  }
  set_panic_hook(original);
  std::string out = testing::read_file(dir.path() / "out");
  EXPECT_NE(out.find("[pexil_desktop_lib][ERROR] PANIC at src/y.cpp:4:5: after\n"),
            std::string::npos);
  EXPECT_EQ(out, testing::read_file(dir.path() / "Pexil.log"));
  EXPECT_NE(testing::read_file(dir.path() / "err").find("panicked at src/y.cpp:4:5:\nafter"),
            std::string::npos);
}

}  // namespace
}  // namespace pexil::app
