// The real program under a private X server: what the set-up step leaves in the log, on the
// window and among the threads, and Ctrl+W reaching the main page without closing anything.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "test_support.hpp"
#include "window_icon.hpp"
#include "x11_probe.hpp"

namespace pexil::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The first window gets 90 seconds. Log lines, the icon and the process's exit each get 30.
constexpr auto kWindowLimit = seconds(90);
constexpr auto kLimit = seconds(30);

// Each line is matched whole, with its prefix and trailing newline, so a longer line that begins
// the same way does not count.
const std::string kDevLine =
    "[pexil_desktop_lib][INFO] dev build: applied the dev Dock icon (unbundled run)\n";
const std::string kStartLine = "[pexil_desktop_lib][INFO] Starting Pexil desktop v0.1.0\n";

// The search restarts one byte after each match, so overlapping matches count too: "aa" in "aaa"
// gives 2.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The names of the process's threads.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = read_file(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') {
      name.pop_back();
    }
    names.push_back(name);
  }
  return names;
}

class PexilSetup : public ::testing::Test {
 protected:
  // X11Probe needs an X display. Without one every test stops here with a hint.
  void SetUp() override { ASSERT_TRUE(probe_.ok()) << "no X display; run under scripts/with-xvfb"; }

  // HOME and all XDG directories point into the temporary folder, so the program's log and state
  // land there. Its stdout and stderr go to files in the same folder.
  std::unique_ptr<ChildProcess> start(const fs::path& program) {
    const fs::path& home = home_.path();
    std::map<std::string, std::optional<std::string>> env = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_STATE_HOME", (home / "state").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"XDG_RUNTIME_DIR", home.string()}};
    return start_program(program, env, home / "stdout", home / "stderr");
  }
  // Returns the first file named Pexil.log found anywhere under state. A missing or unreadable
  // tree gives empty text, so callers poll rather than fail.
  std::string log_text() const {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home_.path() / "state", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().filename() == "Pexil.log") {
        return read_file(it->path());
      }
    }
    return {};
  }
  // Polls until part appears at least count times or kLimit passes. The whole log is reread on
  // each pass.
  bool wait_for_log(const std::string& part, std::size_t count = 1) {
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (count_of(log_text(), part) >= count) {
        return true;
      }
      pause_briefly();
    }
    return false;
  }
  // --sync waits for the focus to arrive, and --clearmodifiers releases held modifiers, so the
  // window gets a plain Ctrl+W. A non-zero exit status fails the test.
  void press_ctrl_w(unsigned long window) {
    std::string id = std::to_string(window);
    ASSERT_EQ(
        std::system(("xdotool windowfocus --sync " + id + " key --clearmodifiers ctrl+w").c_str()),
        0);
  }
  std::string stderr_text() const { return read_file(home_.path() / "stderr"); }

  TempFolder home_;
  X11Probe probe_;
};

TEST_F(PexilSetup, TheRealProgramLogsItsLinesTakesTheDevIconAndStartsTheChecker) {
  auto pexil = start(PEXIL_EXECUTABLE);
  auto window = probe_.wait_for_window(pexil->pid(), kWindowLimit);
  ASSERT_TRUE(window.has_value()) << stderr_text();

  ASSERT_TRUE(wait_for_log(kStartLine)) << log_text();
  std::string log = log_text();
  // Run from the build tree, not from a bundle: the development line comes first.
  ASSERT_NE(log.find(kDevLine), std::string::npos) << log;
  EXPECT_LT(log.find(kDevLine), log.find(kStartLine));
  EXPECT_EQ(count_of(log, kStartLine), 1u);

  // The development icon (256 pixels square) is now the icon of "main".
  std::optional<std::pair<long, long>> icon;
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  // Rereads the icon until it is 256 by 256 or the limit passes. The last value read stays in icon
  // for the failure message.
  while (std::chrono::steady_clock::now() < deadline &&
         (icon = window_icon_size(*window)) != std::pair<long, long>{256, 256}) {
    pause_briefly();
  }
  EXPECT_EQ(icon, (std::pair<long, long>{256, 256}));

  // This build's configuration has the updater: its checker thread runs.
  auto names = thread_names(pexil->pid());
  EXPECT_NE(std::find(names.begin(), names.end(), "update-checker"), names.end());

  // Closing the window must end the program with status 0.
  probe_.request_close(*window);
  EXPECT_EQ(pexil->wait(kLimit), 0) << stderr_text();
}

TEST_F(PexilSetup, CtrlWSendsCloseTabToTheMainPageAndKeepsTheWindow) {
  auto pexil = start(PEXIL_CLOSE_TAB_PROBE);
  auto window = probe_.wait_for_window(pexil->pid(), kWindowLimit);
  ASSERT_TRUE(window.has_value()) << stderr_text();
  ASSERT_TRUE(wait_for_log("[JS] probe page listening")) << log_text();

  press_ctrl_w(*window);
  // The probe page logs the payload through js_log. "null" is JSON.stringify of the null payload.
  ASSERT_TRUE(wait_for_log("[pexil_desktop_lib][INFO] [JS] menu:close-tab null\n")) << log_text();
  // The window is still there and answers a second press the same way.
  press_ctrl_w(*window);
  ASSERT_TRUE(wait_for_log("[JS] menu:close-tab null\n", 2)) << log_text();
  EXPECT_TRUE(probe_.geometry(*window).has_value());
  // A zero wait returns nullopt while the process is still running.
  EXPECT_EQ(pexil->wait(std::chrono::milliseconds(0)), std::nullopt) << "the process ended";

  probe_.request_close(*window);
  EXPECT_EQ(pexil->wait(kLimit), 0) << stderr_text();
  // Exactly two: closing the window sent no further close-tab to the page.
  EXPECT_EQ(count_of(log_text(), "menu:close-tab"), 2u);
}

}  // namespace
}  // namespace pexil::testing
