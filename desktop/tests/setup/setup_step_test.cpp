// The set-up step against a recording backend: what it does, in which order, and what stops
// it.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/dev_identity.hpp"
#include "app/menu.hpp"
#include "app/setup_step.hpp"
#include "menu_text.hpp"
#include "setup_backend.hpp"

namespace pexil::app {
namespace {

using testing::describe;

// Not in the install-folder form, so run_kind classes it as a development run and the icon step
// runs.
constexpr const char* kDevelopmentPath = "/home/ann/pexil/build/desktop/src/app/Pexil";
// An installed copy: the install folder the updater replaces.
constexpr const char* kBundlePath = "/opt/Pexil/bin/Pexil";
// Expected timeline entries, in the "log <LEVEL> <target>: <message>" form that
// LogCapture::records produces.
const std::string kDevLine =
    "log INFO pexil_desktop_lib: dev build: applied the dev Dock icon (unbundled run)";
const std::string kStartLine = "log INFO pexil_desktop_lib: Starting Pexil desktop v0.1.0";

// with_updater adds an "updater" plugins entry with an empty endpoints list; by the tests below,
// its presence decides whether the menu's updater item is enabled and whether the checker starts.
std::shared_ptr<description::Description> make_description(bool with_updater) {
  auto d = std::make_shared<description::Description>();
  // The start line never shows the configured version.
  d->package.version_text = "0.2.9";
  d->config.version = "0.2.9";
  if (with_updater) {
    d->config.plugins["updater"] = nlohmann::json{{"endpoints", nlohmann::json::array()}};
  }
  return d;
}

// start must run before run_step, since run_step dereferences handle_, which start fills. log_ is
// declared first, so the capture is installed before any backend exists and is destroyed after
// backend_, which keeps a reference to it.
class SetupStep : public ::testing::Test {
 protected:
  void start(bool with_updater, bool with_main = true) {
    // A fresh backend per start; it reads log_ to count the records written before each effect it
    // notes.
    backend_ = std::make_shared<testing::SetupBackend>(log_);
    if (with_main) {
      backend_->add_window("main");
    }
    handle_.emplace(testing::make_test_handle(backend_, make_description(with_updater)));
  }
  // The checker part goes through note, so its start is placed in the timeline relative to log
  // records and backend calls.
  SetupParts parts(std::string path = kDevelopmentPath) {
    return {[path] { return path; },
            [this](const shell::ShellHandle&) { backend_->note("update checker started"); }};
  }
  Result<void> run_step(std::string path = kDevelopmentPath) {
    return setup_step_with(*handle_, parts(std::move(path)));
  }

  testing::LogCapture log_;
  std::shared_ptr<testing::SetupBackend> backend_;
  std::optional<shell::ShellHandle> handle_;
};

TEST_F(SetupStep, DevelopmentRunDoesEveryStepInOrder) {
  start(/*with_updater=*/true);
  ASSERT_TRUE(run_step());
  // A development run with the updater: icon and its log line, menu, start line, theme for "main",
  // then the checker, in exactly this order.
  EXPECT_EQ(backend_->timeline(),
            (std::vector<std::string>{"icon", kDevLine, "menu", kStartLine, "dark theme main",
                                      "update checker started"}));
  ASSERT_EQ(backend_->menus.size(), 1u);
  EXPECT_EQ(describe(backend_->menus[0]), describe(application_menu(UpdaterItem::kEnabled)));
  ASSERT_EQ(backend_->icons.size(), 1u);
  auto dev_icon = description::dev_icon_png();
  EXPECT_EQ(backend_->icons[0], std::vector<std::uint8_t>(dev_icon.begin(), dev_icon.end()));
  // The step itself emits no events through the backend.
  EXPECT_TRUE(backend_->events().empty());
}

TEST_F(SetupStep, BundleRunKeepsItsIconAndLogsNoDevelopmentLine) {
  start(/*with_updater=*/true);
  ASSERT_TRUE(run_step(kBundlePath));
  // A bundle run neither calls the icon setter nor writes the development line.
  EXPECT_EQ(backend_->timeline(), (std::vector<std::string>{"menu", kStartLine, "dark theme main",
                                                            "update checker started"}));
}

TEST_F(SetupStep, WithoutTheUpdaterEntryTheItemIsDisabledAndNoCheckerStarts) {
  start(/*with_updater=*/false);
  ASSERT_TRUE(run_step());
  // Without the updater entry the timeline ends at the theme: the checker part is never called.
  EXPECT_EQ(backend_->timeline(),
            (std::vector<std::string>{"icon", kDevLine, "menu", kStartLine, "dark theme main"}));
  ASSERT_EQ(backend_->menus.size(), 1u);
  EXPECT_EQ(describe(backend_->menus[0]), describe(application_menu(UpdaterItem::kDisabled)));
}

TEST_F(SetupStep, WithoutMainTheThemeIsSkippedAndTheCheckerStillStarts) {
  start(/*with_updater=*/true, /*with_main=*/false);
  ASSERT_TRUE(run_step());
  // No "dark theme main" entry appears, yet the step succeeds and the checker starts.
  EXPECT_EQ(backend_->timeline(), (std::vector<std::string>{"icon", kDevLine, "menu", kStartLine,
                                                            "update checker started"}));
  // The menu went to the application: "main" shows it once it appears.
  EXPECT_EQ(backend_->menu_bar_of("main"), std::nullopt);
  // Adding "main" afterwards makes the recording backend report the application menu as that
  // window's bar.
  backend_->add_window("main");
  auto bar = backend_->menu_bar_of("main");
  ASSERT_TRUE(bar.has_value());
  EXPECT_EQ(describe(*bar), describe(application_menu(UpdaterItem::kEnabled)));
}

TEST_F(SetupStep, AMenuThatCannotBeInstalledEndsTheStepBeforeTheStartLine) {
  start(/*with_updater=*/true);
  // The refusal text is returned as the step's error, and nothing after "menu" happens: no start
  // line, theme or checker.
  backend_->refuse_menu = true;
  auto outcome = run_step();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "menu refused");
  EXPECT_EQ(backend_->timeline(), (std::vector<std::string>{"icon", kDevLine, "menu"}));
}

TEST_F(SetupStep, AThemeThatCannotBeSetIsIgnored) {
  start(/*with_updater=*/true);
  // A refused theme leaves the timeline identical to the full development run, and the step still
  // succeeds.
  backend_->refuse_theme = true;
  ASSERT_TRUE(run_step());
  EXPECT_EQ(backend_->timeline(),
            (std::vector<std::string>{"icon", kDevLine, "menu", kStartLine, "dark theme main",
                                      "update checker started"}));
}

TEST_F(SetupStep, AnIconThatCannotBeMadeStillLogsTheDevelopmentLine) {
  start(/*with_updater=*/false);
  // The icon refusal does not stop the step, and the development line is still logged after the
  // icon attempt.
  backend_->refuse_icon = true;
  ASSERT_TRUE(run_step());
  EXPECT_EQ(backend_->timeline(),
            (std::vector<std::string>{"icon", kDevLine, "menu", kStartLine, "dark theme main"}));
}

TEST_F(SetupStep, AnExecutablePathThatCannotBeReadIsADevelopmentRun) {
  start(/*with_updater=*/false, /*with_main=*/false);
  // An empty path is classed as development, so the icon and its line come first; with neither
  // updater nor "main", the timeline ends at the start line.
  ASSERT_TRUE(run_step(""));
  EXPECT_EQ(backend_->timeline(), (std::vector<std::string>{"icon", kDevLine, "menu", kStartLine}));
}

TEST_F(SetupStep, TheRealPartsReadThisProcessExecutable) {
  std::error_code ec;
  // On Linux /proc/self/exe is a symlink to the running executable; the real parts must yield the
  // same path string.
  auto expected = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(SetupParts::real().executable_path(), expected.string());
}

TEST_F(SetupStep, DevelopmentIdentityOffTheMainThreadDoesNothing) {
  start(/*with_updater=*/false);
  // Called from a thread other than the main one, apply_dev_identity must neither touch the
  // backend nor log, so the timeline stays empty.
  std::thread other([&] { apply_dev_identity(*handle_, kDevelopmentPath); });
  other.join();
  EXPECT_TRUE(backend_->timeline().empty());
}

TEST(RunKind, OnlyAnExecutableInAPexilInstallFolderIsABundleRun) {
  struct Case {
    std::string path;
    RunKind kind;
  };
  // By these cases a bundle run needs an absolute path whose last three parts are exactly Pexil,
  // bin and Pexil, compared case-sensitively; extra bytes in the Pexil folder's name, an extra or
  // missing level, a relative path and the empty string all count as development runs.
  const std::vector<Case> cases = {
      {"/opt/Pexil/bin/Pexil", RunKind::kBundle},
      {"/home/ann/Apps/Pexil/bin/Pexil", RunKind::kBundle},
      {"/home/ann/.local/share/Pexil/bin/Pexil", RunKind::kBundle},
      // Bytes that are not UTF-8 in the folders above do not hide it.
      {"/opt/\xff\xfe/Pexil/bin/Pexil", RunKind::kBundle},
      // Folders that hold other programs are never an install folder.
      {"/usr/local/bin/Pexil", RunKind::kDevelopment},
      {"/home/ann/.local/bin/Pexil", RunKind::kDevelopment},
      {"/usr/bin/Pexil", RunKind::kDevelopment},
      {"/bin/Pexil", RunKind::kDevelopment},
      {"/opt/\xff\xfePexil/bin/Pexil", RunKind::kDevelopment},
      {"/home/ann/pexil/build/desktop/src/app/Pexil", RunKind::kDevelopment},
      {"/opt/Pexil/Pexil", RunKind::kDevelopment},
      {"/opt/Pexil/bin/extra/Pexil", RunKind::kDevelopment},
      {"/opt/Pexil/BIN/Pexil", RunKind::kDevelopment},
      {"/opt/Pexil/sbin/Pexil", RunKind::kDevelopment},
      {"/opt/Pexil/bin.old/Pexil", RunKind::kDevelopment},
      {"/opt/bin", RunKind::kDevelopment},
      {"bin/Pexil", RunKind::kDevelopment},
      {"Pexil/bin/Pexil", RunKind::kDevelopment},
      // The macOS bundle's form is not an installed copy here.
      {"/Applications/Pexil.app/Contents/MacOS/Pexil", RunKind::kDevelopment},
      {"", RunKind::kDevelopment},
  };
  for (const Case& c : cases) {
    // The path is streamed on failure so the failing case is named.
    EXPECT_EQ(run_kind(c.path), c.kind) << c.path;
  }
}

}  // namespace
}  // namespace pexil::app
