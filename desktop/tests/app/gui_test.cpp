// The real program under a private X server: its window, its page, its exit and the window
// state it leaves for the next start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "x11_probe.hpp"

namespace pexil::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// WebKit's first start in a fresh profile (process spawn, cache set-up) is slow on a
// loaded two-core machine; the limits only bound a hang.
constexpr auto kWindowLimit = seconds(90);
// Bounds the wait after a close request, while kWindowLimit bounds the start-up.
constexpr auto kExitLimit = seconds(30);

// Returns the first entry met with exactly this file name, in the iterator's order. A missing
// folder or a read error sets ec, which ends the loop and yields nothing.
std::optional<fs::path> find_file(const fs::path& under, const std::string& name) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(under, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == name) {
      return it->path();
    }
  }
  return std::nullopt;
}

// One home folder with its XDG directories, shared by the starts of one test.
class PexilRun : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp skips the test body, so no program is started without a display.
  void SetUp() override {
    ASSERT_TRUE(probe_.ok()) << "no X display; this test runs under scripts/with-xvfb";
  }

  std::map<std::string, std::optional<std::string>> environment() const {
    const fs::path& home = home_.path();
    // Every XDG folder lies under the test's temporary home, so config, state and log stay
    // separate per test. XDG_RUNTIME_DIR is the home itself.
    return {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_RUNTIME_DIR", home.string()}};
  }
  // The run number names the output files, so run 2 writes stdout-2 and stderr-2 and does not
  // truncate the output of run 1. Entries in extra replace the same names from environment(). A
  // nullopt value removes the variable from the child's environment.
  std::unique_ptr<ChildProcess> start(
      const fs::path& program, int run,
      std::map<std::string, std::optional<std::string>> extra = {}) {
    auto out = home_.path() / ("stdout-" + std::to_string(run));
    auto err = home_.path() / ("stderr-" + std::to_string(run));
    auto env = environment();
    for (auto& [name, value] : extra) {
      env[name] = value;
    }
    return start_program(program, env, out, err);
  }
  // Reads back what start wrote. For example, ("stderr", 1) reads stderr-1 in the home folder.
  std::string output(const char* stream, int run) const {
    return read_file(home_.path() / (std::string(stream) + "-" + std::to_string(run)));
  }
  std::string log_text() const {
    // The whole state tree is searched, and an empty string stands for a missing log.
    auto file = find_file(home_.path() / "state", "Pexil.log");
    return file ? read_file(*file) : std::string();
  }
  nlohmann::json window_state() const {
    // A missing file gives JSON null. With exceptions off, bad JSON gives a discarded value
    // instead of throwing, so the is_object check fails with the value printed.
    auto file = find_file(home_.path() / "config", ".window-state.json");
    if (!file) {
      return nullptr;
    }
    return nlohmann::json::parse(read_file(*file), nullptr, false);
  }
  // Closes the window the way its close button does and waits for the process to end.
  std::optional<int> close_and_wait(ChildProcess& child, unsigned long window) {
    probe_.request_close(window);
    return child.wait(kExitLimit);
  }

  TempFolder home_;
  X11Probe probe_;
};

TEST_F(PexilRun, MainWindowShowsTheIndexPageAndClosingItExitsWithZero) {
  // Run 1 of this test; the log lines checked at the end come from this start.
  auto pexil = start(PEXIL_EXECUTABLE, 1);
  ASSERT_TRUE(pexil->started());
  auto window = probe_.wait_for_window(pexil->pid(), kWindowLimit);
  ASSERT_TRUE(window.has_value()) << output("stderr", 1);

  // The size is polled until it reaches 1200 by 800, or for ten seconds at most.
  auto size = probe_.wait_for_geometry(
      *window, [](const WindowGeometry& g) { return g.width == 1200 && g.height == 800; },
      seconds(10));
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 1200);
  EXPECT_EQ(size->height, 800);
  EXPECT_EQ(probe_.minimum_size(*window), (std::pair{820, 560}));
  EXPECT_EQ(probe_.title(*window), "");
  // A depth of 32 is the window's alpha channel.
  EXPECT_EQ(probe_.depth(*window), 32) << "the window has no transparent background";

  // The page has drawn once the window shows more than a flat background.
  auto deadline = std::chrono::steady_clock::now() + seconds(60);
  std::optional<Image> image;
  // Captures are retried until the picture holds at least 3 distinct colours at
  // distinct_colours(16). Otherwise the loop stops after 60 seconds and the last capture is kept.
  while (std::chrono::steady_clock::now() < deadline) {
    image = probe_.capture(*window);
    if (image && image->distinct_colours(16) >= 3) {
      break;
    }
    pause_briefly();
  }
  ASSERT_TRUE(image.has_value());
  fs::create_directories(PEXIL_ARTIFACT_DIR);
  fs::path raw = fs::path(PEXIL_ARTIFACT_DIR) / "pexil-main-window.ppm";
  fs::path shot = fs::path(PEXIL_ARTIFACT_DIR) / "pexil-main-window.png";
  ASSERT_TRUE(image->write_ppm(raw.string()));
  // The external convert command turns the PPM into a PNG. Both paths are single-quoted for the
  // shell, and exit status 0 is expected.
  EXPECT_EQ(std::system(("convert '" + raw.string() + "' '" + shot.string() + "'").c_str()), 0);
  // Only the PNG is left as the artifact.
  fs::remove(raw);
  EXPECT_GE(image->distinct_colours(16), 3) << "the window stayed blank; see " << shot;

  EXPECT_EQ(close_and_wait(*pexil, *window), 0) << output("stderr", 1);
  // The hard-exit line proves that the close went through the lifecycle's exit path and not some
  // other ending.
  EXPECT_NE(log_text().find("[pexil_desktop_lib][INFO] Lifecycle: hard-exit ("), std::string::npos)
      << log_text();
  // The log's lines also went to standard output.
  EXPECT_NE(output("stdout", 1).find("Lifecycle: hard-exit"), std::string::npos);
}

TEST_F(PexilRun, ClosingMainSavesItsWindowStateWithoutNotifyOrMaximized) {
  auto pexil = start(PEXIL_EXECUTABLE, 1);
  auto window = probe_.wait_for_window(pexil->pid(), kWindowLimit);
  ASSERT_TRUE(window.has_value()) << output("stderr", 1);
  ASSERT_EQ(close_and_wait(*pexil, *window), 0) << output("stderr", 1);

  nlohmann::json state = window_state();
  ASSERT_TRUE(state.is_object()) << state;
  ASSERT_TRUE(state.contains("main")) << state;
  EXPECT_FALSE(state.contains("notify"));
  // The window was never maximized, so the saved state has no such key.
  EXPECT_FALSE(state["main"].contains("maximized"));
  EXPECT_EQ(state["main"].value("width", 0), 1200);
  EXPECT_EQ(state["main"].value("height", 0), 800);
}

TEST_F(PexilRun, SecondStartRestoresTheSavedSizeAndPosition) {
  const WindowGeometry moved{150, 120, 1000, 700};
  {
    auto pexil = start(PEXIL_EXECUTABLE, 1);
    auto window = probe_.wait_for_window(pexil->pid(), kWindowLimit);
    ASSERT_TRUE(window.has_value()) << output("stderr", 1);
    probe_.move_resize(*window, moved.x, moved.y, moved.width, moved.height);
    // The resize is asynchronous, so the test waits until the window reports the new geometry.
    auto now = probe_.wait_for_geometry(
        *window,
        [&](const WindowGeometry& g) {
          return g.x == moved.x && g.y == moved.y && g.width == moved.width &&
                 g.height == moved.height;
        },
        seconds(10));
    ASSERT_TRUE(now.has_value());
    ASSERT_EQ(close_and_wait(*pexil, *window), 0) << output("stderr", 1);
  }
  nlohmann::json state = window_state();
  ASSERT_TRUE(state.contains("main")) << state;
  // The saved size must be the moved size, not the default 1200 by 800.
  EXPECT_EQ(state["main"].value("width", 0), moved.width) << state;
  EXPECT_EQ(state["main"].value("height", 0), moved.height) << state;

  // Run 2 shares the home with run 1, so it reads the state run 1 saved, while its output goes to
  // separate files.
  auto pexil = start(PEXIL_EXECUTABLE, 2);
  auto window = probe_.wait_for_window(pexil->pid(), kWindowLimit);
  ASSERT_TRUE(window.has_value()) << output("stderr", 2);
  // Success here means the saved position and size were applied, not the defaults.
  auto restored = probe_.wait_for_geometry(
      *window,
      [&](const WindowGeometry& g) {
        return g.x == moved.x && g.y == moved.y && g.width == moved.width &&
               g.height == moved.height;
      },
      seconds(10));
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->x, moved.x);
  EXPECT_EQ(restored->y, moved.y);
  EXPECT_EQ(restored->width, moved.width);
  EXPECT_EQ(restored->height, moved.height);
  EXPECT_EQ(close_and_wait(*pexil, *window), 0) << output("stderr", 2);
}

// A build of the program whose set-up step fails: the shell's panic leaves the loop and
// the process ends with 101.
TEST_F(PexilRun, FailingSetupEndsTheProcessWith101) {
  auto pexil = start(PEXIL_FAILING_SETUP_EXECUTABLE, 1);
  ASSERT_TRUE(pexil->started());
  // The program is expected to end by itself with status 101, so the window limit is used and no
  // close is requested.
  EXPECT_EQ(pexil->wait(kWindowLimit), 101);
  EXPECT_NE(output("stderr", 1).find("Failed to setup app: the menu bar could not be installed"),
            std::string::npos)
      << output("stderr", 1);
  EXPECT_NE(log_text().find("[pexil_desktop_lib][ERROR] PANIC at "), std::string::npos)
      << log_text();
  EXPECT_NE(log_text().find(": Failed to setup app: the menu bar could not be installed\n"),
            std::string::npos);
}

// Building the application fails when GTK finds no display: the panic is logged, reported
// on standard error, and the process ends with 101.
TEST_F(PexilRun, BuildFailureEndsTheProcessWith101) {
  // With neither display variable set, GTK has no display to open and building the application
  // fails.
  auto pexil =
      start(PEXIL_EXECUTABLE, 1, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  ASSERT_TRUE(pexil->started());
  EXPECT_EQ(pexil->wait(kWindowLimit), 101);
  EXPECT_NE(output("stderr", 1).find("error while building the Pexil application: "),
            std::string::npos)
      << output("stderr", 1);
  EXPECT_NE(log_text().find("[pexil_desktop_lib][ERROR] PANIC at "), std::string::npos);
  EXPECT_NE(log_text().find(": error while building the Pexil application: "), std::string::npos)
      << log_text();
}

}  // namespace
}  // namespace pexil::testing
