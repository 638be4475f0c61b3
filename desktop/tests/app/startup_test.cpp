/*
 * Tests run_with, the program's start-up, with injected StartupDependencies. make_application
 * records what the shell builder was given and returns a FakeApplication, whose loop runs a test
 * script in place of GTK. The description, set-up, dispatcher, restart and exit are injected too.
 * Restart only counts calls, and exit removes the test folder and then calls hard_exit, so death
 * tests end their child process. The tests cover facility order, handler installation, the
 * description thread's name and stack, the log's place, restart after the loop, and the status 101
 * of each failure path.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "app/navigation_filter.hpp"
#include "app/restart.hpp"
#include "app/run.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/thread.hpp"
#include "recording_backend.hpp"
#include "test_support.hpp"

namespace pexil::app {
namespace {

using shell::Facility;
using shell::RunEvent;

// Also names the log's folder under the state directory, as checked in
// InstallsTheLogIntoTheStateDirectoryBeforeBuilding.
constexpr const char* kIdentifier = "org.example.pexil-test";

// The updater entry's presence decides whether the updater facility is registered; its endpoints
// list stays empty.
description::Description test_description(bool with_updater) {
  description::Description d;
  d.config.product_name = "Pexil";
  d.config.identifier = kIdentifier;
  if (with_updater) {
    d.config.plugins["updater"] = nlohmann::json{{"endpoints", nlohmann::json::array()}};
  }
  return d;
}

// What the fake shell was built with.
struct Built {
  std::vector<shell::FacilitySettings> facilities;
  shell::Handlers handlers;
  std::shared_ptr<const description::Description> description;
  // Whether the log was already installed when make_application ran.
  bool log_installed_at_build = false;
};

using LoopScript =
    std::function<void(const shell::ShellHandle&, const shell::Handlers&,
                       const std::function<void(const shell::ShellHandle&, const RunEvent&)>&)>;

// A window shell whose loop runs a script instead of GTK, then ends as for a restart.
class FakeApplication : public shell::Application {
 public:
  FakeApplication(shell::Handlers handlers, LoopScript script)
      : handlers_(std::move(handlers)), script_(std::move(script)) {}
  shell::ShellHandle handle() override { return handle_; }
  // With no script the loop returns at once, which lets run_with return so the test can inspect
  // built_.
  void run(std::function<void(const shell::ShellHandle&, const RunEvent&)> on_run_event) override {
    if (script_) {
      script_(handle_, handlers_, on_run_event);
    }
  }

 private:
  shell::Handlers handlers_;
  LoopScript script_;
  // Each fake application gets its own recording handle.
  shell::ShellHandle handle_ =
      testing::make_test_handle(std::make_shared<testing::RecordingBackend>());
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The start-up installs its panic hook over this one; the next test gets it back.
    original_hook_ = set_panic_hook(default_panic_hook());
  }
  void TearDown() override {
    set_panic_hook(original_hook_);
    log::uninstall_log();
  }

  // By default, set-up succeeds, the dispatcher handles nothing (it returns false) and restart
  // only counts.
  StartupDependencies dependencies(bool with_updater = true, LoopScript script = {}) {
    StartupDependencies deps;
    deps.make_description = [with_updater] { return test_description(with_updater); };
    deps.make_application = [this, script](shell::Builder builder,
                                           std::shared_ptr<const description::Description> d)
        -> Result<std::unique_ptr<shell::Application>> {
      // Copies are taken, because the builder itself is not kept.
      built_.facilities = builder.facilities();
      built_.handlers = builder.handlers();
      built_.description = d;
      built_.log_installed_at_build = log::log_installed();
      return std::unique_ptr<shell::Application>(
          std::make_unique<FakeApplication>(builder.handlers(), script));
    };
    deps.setup = [](const shell::ShellHandle&) -> Result<void> { return {}; };
    deps.dispatcher = [](shell::Invocation&) { return false; };
    deps.restart = [this] { ++restarts_; };
    // The death tests end their child process through this exit, which runs no destructor:
    // the child's own folder goes first.
    deps.exit = [folder = dir_.path()](int status) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      hard_exit(status);
    };
    return deps;
  }

  testing::TempFolder dir_;
  // Declared after dir_, so the folder exists before its path is used. XDG_STATE_HOME points into
  // it, so the log lands at state/<identifier>/Pexil.log.
  testing::ScopedEnv state_home_{"XDG_STATE_HOME", (dir_.path() / "state").string()};
  Built built_;
  int restarts_ = 0;
  PanicHook original_hook_;
};

// Reduces the registered facilities to their kinds, in order, for comparison.
std::vector<Facility> kinds(const std::vector<shell::FacilitySettings>& facilities) {
  std::vector<Facility> out;
  for (const auto& f : facilities) {
    out.push_back(f.facility);
  }
  return out;
}

TEST_F(Startup, RegistersFacilitiesInOrderWithTheUpdaterOnlyWhenConfigured) {
  struct Case {
    bool with_updater;
    std::vector<Facility> order;
  };
  // The updater comes second only when configured, and the rest keep the same order.
  const Case cases[] = {
      {true,
       {Facility::kPanel, Facility::kUpdater, Facility::kOpener, Facility::kNotifications,
        Facility::kLog, Facility::kWindowState, Facility::kNavigationFilter}},
      {false,
       {Facility::kPanel, Facility::kOpener, Facility::kNotifications, Facility::kLog,
        Facility::kWindowState, Facility::kNavigationFilter}},
  };
  for (const auto& c : cases) {
    // Both cases run in one fixture, and each run overwrites built_.
    run_with(dependencies(c.with_updater));
    EXPECT_EQ(kinds(built_.facilities), c.order) << c.with_updater;
    EXPECT_EQ(built_.description->has_plugin("updater"), c.with_updater);
  }
}

TEST_F(Startup, RegistersTheNavigationFilterAsLinkRouterAndInstallsEveryHandler) {
  run_with(dependencies());
  // The navigation filter is the last facility registered.
  const auto& filter = built_.facilities.back();
  EXPECT_EQ(filter.name, "link-router");
  ASSERT_TRUE(filter.navigation);
  auto handle = testing::make_test_handle(std::make_shared<testing::RecordingBackend>());
  // The app's own index page must be allowed through the filter.
  EXPECT_EQ(filter.navigation(handle, "pexil://localhost/index.html"), shell::Navigation::kAllow);
  EXPECT_TRUE(built_.handlers.setup);
  EXPECT_TRUE(built_.handlers.dispatcher);
  EXPECT_TRUE(built_.handlers.on_menu);
  EXPECT_TRUE(built_.handlers.on_window_event);
}

TEST_F(Startup, BuildsTheDescriptionOnANamedThreadWithAn8MiBStack) {
  auto deps = dependencies();
  std::string name;
  std::size_t stack = 0;
  bool on_main = true;
  deps.make_description = [&] {
    char buffer[32] = {};
    // The buffer of 32 bytes is enough, since thread names on Linux are limited to 16 bytes.
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    on_main = on_main_thread();
    return test_description(true);
  };
  run_with(deps);
  EXPECT_EQ(name, "app-context");
  // 8'388'608 is 8 × 1024 × 1024, that is 8 MiB.
  EXPECT_EQ(stack, 8'388'608u);
  EXPECT_FALSE(on_main);
}

TEST_F(Startup, InstallsTheLogIntoTheStateDirectoryBeforeBuilding) {
  run_with(dependencies());
  EXPECT_TRUE(built_.log_installed_at_build);
  log::info(log::kLib, "hello");
  auto file = dir_.path() / "state" / kIdentifier / "Pexil.log";
  EXPECT_NE(testing::read_file(file).find("[pexil_desktop_lib][INFO] hello\n"), std::string::npos);
}

TEST_F(Startup, LoopEndingForARestartStartsTheProgramAgain) {
  // The loop sees ready, then an exit request with the restart code, then the exit.
  std::vector<RunEvent> delivered = {{RunEvent::Kind::kReady, std::nullopt},
                                     {RunEvent::Kind::kExitRequested, shell::kRestartExitCode},
                                     {RunEvent::Kind::kExit, std::nullopt}};
  int setups = 0;
  auto deps = dependencies(true, [&](const shell::ShellHandle& handle, const shell::Handlers& h,
                                     const auto& on_run_event) {
    EXPECT_TRUE(h.setup(handle).ok());
    ++setups;
    for (const auto& event : delivered) {
      on_run_event(handle, event);
    }
  });
  // Any call to exit fails the test: the restart code must lead to a restart, not an exit.
  deps.exit = [](int status) { FAIL() << "exited with " << status; };
  run_with(deps);
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(restarts_, 1);
}

TEST_F(Startup, ExitRequestFromTheLoopEndsTheProcessWithItsCode) {
  auto deps = dependencies(
      true, [](const shell::ShellHandle& handle, const shell::Handlers&, const auto& on_run_event) {
        // Exit code 4 goes through deps.exit to hard_exit(4), which the death test sees.
        on_run_event(handle, RunEvent{RunEvent::Kind::kExitRequested, 4});
      });
  EXPECT_EXIT(run_with(deps), ::testing::ExitedWithCode(4), "");
}

TEST_F(Startup, DescriptionThreadPanicEndsWith101AndSaysSoOnStandardError) {
  auto deps = dependencies();
  // A panic on the description thread must end the whole process with 101.
  deps.make_description = []() -> description::Description { panic("bad literal"); };
  EXPECT_EXIT(run_with(deps), ::testing::ExitedWithCode(101),
              "panicked at .*bad literal\n.*generated application context panicked during its "
              "creation");
}

TEST_F(Startup, DescriptionThreadThatCannotStartPanicsAndEndsWith101) {
  auto deps = dependencies();
  // A stack of 2^62 bytes cannot be allocated, so creating the thread fails and run_with panics.
  deps.description_stack_size = std::size_t{1} << 62;
  EXPECT_EXIT(run_with(deps), ::testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack: .*\\(os error [0-9]+\\)");
}

TEST_F(Startup, BuildFailurePanicsAndEndsWith101) {
  auto deps = dependencies();
  deps.make_application = [](shell::Builder, std::shared_ptr<const description::Description>)
      -> Result<std::unique_ptr<shell::Application>> { return fail("cannot open display"); };
  EXPECT_EXIT(run_with(deps), ::testing::ExitedWithCode(101),
              "error while building the Pexil application: cannot open display");
}

TEST_F(Startup, SetupFailureRaisedFromTheLoopEndsWith101) {
  auto deps = dependencies(
      true, [](const shell::ShellHandle& handle, const shell::Handlers& h, const auto&) {
        auto result = h.setup(handle);
        if (!result) {
          panic("Failed to setup app: " + result.error());
        }
      });
  // This set-up fails, so the script above panics.
  deps.setup = [](const shell::ShellHandle&) -> Result<void> { return fail("no menu bar"); };
  EXPECT_EXIT(run_with(deps), ::testing::ExitedWithCode(101), "Failed to setup app: no menu bar");
}

TEST_F(Startup, FailedRestartEndsWith101) {
  auto deps = dependencies();
  // Restarting into a path that does not exist fails with ENOENT, os error 2.
  deps.restart = [] { restart_executable((std::filesystem::path("/nonexistent") / "Pexil")); };
  EXPECT_EXIT(run_with(deps), ::testing::ExitedWithCode(101),
              "unable to restart Pexil: No such file or directory \\(os error 2\\)");
}

TEST(Restart, ReplacesTheProcessWithTheExecutable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // /bin/false exits with 1, so status 1 shows the exec replaced the test process.
  EXPECT_EXIT(restart_executable("/bin/false"), ::testing::ExitedWithCode(1), "");
}

TEST(Restart, RemembersTheRunningExecutable) {
  // The path must be absolute and name this test binary, app_tests.
  auto path = current_executable_path();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::path(path).is_absolute());
  EXPECT_EQ(std::filesystem::path(path).filename(), "app_tests");
}

}  // namespace
}  // namespace pexil::app
