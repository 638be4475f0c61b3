// convert_notify_to_panel through the command's operation: the window lookup, the hand-off to
// the main thread, the facility's conversion, the five settings and the lines it logs.

#include "notifypanel/notify_panel.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "commands/default_operations.hpp"
#include "fake_platform.hpp"
#include "log_capture.hpp"
#include "notifypanel/focus_overrides.hpp"

namespace pexil::notifypanel {
namespace {

using Json = nlohmann::json;
using testing::FakePanelFacility;
using testing::FakeRuntime;
using testing::LogCapture;
using testing::PanelBackend;

// The one line a successful conversion logs, as LogCapture returns it.
const std::string kInfoLine =
    "[pexil_desktop_lib::notifypanel][INFO] notify window: converted to a non-activating NSPanel";
const std::string kFailedLine =
    "[pexil_desktop_lib::notifypanel][WARN] notify window: conversion to a panel failed";

class ConvertTest : public ::testing::Test {
 protected:
  // The facility names FakePanelClass as its panel class. Registering it with its own
  // canBecomeKeyWindow, plus NSView's acceptsFirstMouse:, lets both halves of the focus overrides
  // install, which gives two swaps.
  ConvertTest() {
    FakeClass& panel = runtime_.add_class("NSPanel");
    runtime_.add_class("FakePanelClass", &panel).methods["canBecomeKeyWindow"] = yes;
    runtime_.add_class("NSView").methods["acceptsFirstMouse:"] = no;
  }

  // As the command's operation answers, with the focus overrides under this test's guard.
  commands::Answer call() {
    // Mirrors the command's answer: the error of a failed conversion, otherwise JSON null. Because
    // it uses this fixture's FocusOverrides, each case starts with the overrides not yet
    // installed.
    if (auto converted = convert_notify_to_panel(handle_, overrides_); !converted) {
      return std::move(converted).take_error();
    }
    return Json(nullptr);
  }

  static bool yes(shell::ObjectRef, shell::SelectorRef, const void*) { return true; }
  static bool no(shell::ObjectRef, shell::SelectorRef, const void*) { return false; }
  using FakeClass = testing::FakeClass;

  // Members are built in declaration order. The log comes first so it sees everything; the
  // facility needs runtime_, the backend needs the facility, and the handle needs the backend.
  LogCapture log_;
  FakeRuntime runtime_;
  FocusOverrides overrides_;
  FakePanelFacility facility_{runtime_};
  std::shared_ptr<PanelBackend> backend_ = std::make_shared<PanelBackend>(&facility_);
  shell::ShellHandle handle_ = testing::make_test_handle(backend_);
};

// The only case that installs under the process's guard, so it finds it unused.
TEST_F(ConvertTest, TheCommandsOperationConvertsAndAnswersNull) {
  backend_->open_window("notify");
  commands::Answer answer = commands::default_operations().convert_notify_to_panel(handle_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->value(), Json(nullptr));
  EXPECT_EQ(facility_.conversions, 1);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{kInfoLine});
  // The panel now held under "notify" stops a second conversion, so conversions stays at 1.
  ASSERT_TRUE(commands::default_operations().convert_notify_to_panel(handle_));
  EXPECT_EQ(facility_.conversions, 1);
}

// With no open window named "notify", the call fails at the lookup, before any hand-off. There is
// no conversion, no swap and no log line.
TEST_F(ConvertTest, BeforeTheWindowExistsItFailsAndChangesNothing) {
  commands::Answer answer = call();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "notification window not found");
  EXPECT_EQ(facility_.conversions, 0);
  EXPECT_TRUE(runtime_.swaps.empty());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ConvertTest, TheFirstCallConvertsAndTheSecondDoesNothing) {
  backend_->open_window("notify");
  commands::Answer first = call();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->value(), Json(nullptr));
  ASSERT_EQ(facility_.panels.count("notify"), 1u);
  // Both the values and the exact order of the five settings are checked.
  EXPECT_EQ(facility_.panels["notify"].calls,
            (std::vector<std::string>{"style_mask 128", "becomes_key_only_if_needed YES",
                                      "floating_panel YES", "level 3", "released_when_closed NO"}));
  EXPECT_EQ(runtime_.swaps.size(), 2u);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{kInfoLine});

  // The panel held under "notify" makes the second call answer null without converting, setting,
  // swapping or logging again.
  commands::Answer second = call();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->value(), Json(nullptr));
  EXPECT_EQ(facility_.conversions, 1);
  EXPECT_EQ(facility_.panels["notify"].calls.size(), 5u);
  EXPECT_EQ(runtime_.swaps.size(), 2u);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{kInfoLine});
}

TEST_F(ConvertTest, AFailedConversionWarnsOnceAppliesNothingAndStillAnswersNull) {
  backend_->open_window("notify");
  facility_.fail_with = "the window has no content view";
  commands::Answer answer = call();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->value(), Json(nullptr));
  // No panel was created, and the focus overrides were not installed either.
  EXPECT_TRUE(facility_.panels.empty());
  EXPECT_TRUE(runtime_.swaps.empty());
  // The facility's error text stays out of the line.
  EXPECT_EQ(log_.lines(), std::vector<std::string>{kFailedLine});

  // Nothing is held under "notify", so a later request tries again.
  facility_.fail_with.reset();
  ASSERT_TRUE(call());
  EXPECT_EQ(facility_.conversions, 2);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{kFailedLine, kInfoLine}));
}

// Called from another thread, the call succeeds as soon as the task is handed off. The conversion
// happens only when pump runs the queued task on the test thread.
TEST_F(ConvertTest, FromAnotherThreadTheConversionWaitsForTheMainLoop) {
  backend_->open_window("notify");
  commands::Answer answer = commands::Answer(Json("unset"));
  std::thread caller([&] { answer = call(); });
  caller.join();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(facility_.conversions, 0);
  backend_->pump();
  EXPECT_EQ(facility_.conversions, 1);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{kInfoLine});
}

// The window is checked again when the queued task runs. It is closed by then, so the task
// converts and logs nothing, even though the caller has already had its success.
TEST_F(ConvertTest, AWindowGoneBeforeTheMainLoopRunsTheConversionMeansNothingHappens) {
  backend_->open_window("notify");
  std::thread caller([&] { ASSERT_TRUE(call()); });
  caller.join();
  backend_->close_window("notify");
  backend_->pump();
  EXPECT_EQ(facility_.conversions, 0);
  EXPECT_TRUE(log_.lines().empty());
}

// When post_to_main fails, its error text becomes the answer unchanged.
TEST_F(ConvertTest, AFailedHandOffAnswersTheShellsText) {
  backend_->open_window("notify");
  backend_->refuse_hand_off = true;
  commands::Answer answer = commands::Answer(Json("unset"));
  std::thread caller([&] { answer = call(); });
  caller.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the event loop is gone");
  EXPECT_EQ(facility_.conversions, 0);
}

// An existing panel under the label counts as already converted, even though this fake panel never
// received any settings.
TEST_F(ConvertTest, APanelAlreadyHeldUnderTheLabelMeansNothingHappens) {
  backend_->open_window("notify");
  facility_.panels["notify"];
  ASSERT_TRUE(call());
  EXPECT_EQ(facility_.conversions, 0);
  EXPECT_TRUE(runtime_.swaps.empty());
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
}  // namespace pexil::notifypanel
