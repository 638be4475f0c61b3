// install_focus_overrides against a double of the object runtime, under a guard the test
// owns: the run-once guard, each half's skip with its warning, the slot filled before the
// swap, and the answers of the two replacement implementations.

#include "notifypanel/focus_overrides.hpp"

#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "log_capture.hpp"

namespace pexil::notifypanel {
namespace {

using testing::FakeClass;
using testing::FakeObject;
using testing::FakeRuntime;
using testing::LogCapture;

// The start of each warning line once LogCapture has cut off the date and time.
const std::string kTarget = "[pexil_desktop_lib::notifypanel][WARN] ";

// A canBecomeKeyWindow that answers YES; NSWindow and the facility class both get it in these
// fixtures.
bool yes(shell::ObjectRef, shell::SelectorRef, const void*) {
  return true;
}

// AppKit's NSView answers NO unless a subclass says otherwise; a view in an ordinary window
// keeps that answer.
int previous_calls = 0;
const void* previous_event = nullptr;
// Records each call and the event it received, which shows whether the replacement forwarded to it
// and passed the event through unchanged.
bool previous_first_mouse(shell::ObjectRef, shell::SelectorRef, const void* event) {
  ++previous_calls;
  previous_event = event;
  return false;
}

class FocusOverridesTest : public ::testing::Test {
 protected:
  // Builds NSWindow ← NSPanel ← FacilityPanel and NSView ← WKWebView. Before installation every
  // window answers YES and every view answers NO through previous_first_mouse.
  FocusOverridesTest() {
    previous_calls = 0;
    previous_event = nullptr;
    window_ = &runtime_.add_class("NSWindow");
    window_->methods["canBecomeKeyWindow"] = yes;
    panel_ = &runtime_.add_class("NSPanel", window_);
    facility_class_ = &runtime_.add_class("FacilityPanel", panel_);
    facility_class_->methods["canBecomeKeyWindow"] = yes;
    view_ = &runtime_.add_class("NSView");
    view_->methods["acceptsFirstMouse:"] = previous_first_mouse;
    web_view_ = &runtime_.add_class("WKWebView", view_);
  }

  LogCapture log_;
  FakeRuntime runtime_;
  FocusOverrides overrides_;
  FakeClass* window_ = nullptr;
  FakeClass* panel_ = nullptr;
  FakeClass* facility_class_ = nullptr;
  FakeClass* view_ = nullptr;
  FakeClass* web_view_ = nullptr;
};

// Only the facility class's answer changes to NO. A plain NSPanel and NSWindow still reach yes,
// and nothing is logged.
TEST_F(FocusOverridesTest, PanelsOfTheFacilityClassRefuseKeyAndOtherWindowsKeepTheirAnswer) {
  install_focus_overrides(overrides_, runtime_, "FacilityPanel");
  FakeObject notify{facility_class_};
  FakeObject other_panel{panel_};
  FakeObject main{window_};
  EXPECT_FALSE(runtime_.send(notify, "canBecomeKeyWindow"));
  EXPECT_TRUE(runtime_.send(other_panel, "canBecomeKeyWindow"));
  EXPECT_TRUE(runtime_.send(main, "canBecomeKeyWindow"));
  EXPECT_TRUE(log_.lines().empty());
}

// A view whose window is any panel answers YES without consulting the previous implementation. A
// view in an ordinary window, or with no window, is passed on with the same event pointer.
// previous_calls going 0, 1, 2 shows each forwarding happens exactly once.
TEST_F(FocusOverridesTest, ViewsInAnyPanelTakeTheFirstClickAndOthersAnswerAsBefore) {
  install_focus_overrides(overrides_, runtime_, "FacilityPanel");
  FakeClass* web_view = web_view_;
  FakeObject notify{facility_class_};
  FakeObject other_panel{panel_};
  FakeObject main{window_};
  FakeObject in_notify{web_view, &notify};
  FakeObject in_other_panel{view_, &other_panel};
  FakeObject in_main{web_view, &main};
  FakeObject without_window{view_, nullptr};
  int event = 0;

  EXPECT_TRUE(runtime_.send(in_notify, "acceptsFirstMouse:", &event));
  EXPECT_TRUE(runtime_.send(in_other_panel, "acceptsFirstMouse:", &event));
  EXPECT_EQ(previous_calls, 0);
  EXPECT_FALSE(runtime_.send(in_main, "acceptsFirstMouse:", &event));
  EXPECT_EQ(previous_calls, 1);
  EXPECT_EQ(previous_event, &event);
  EXPECT_FALSE(runtime_.send(without_window, "acceptsFirstMouse:", &event));
  EXPECT_EQ(previous_calls, 2);
}

// on_swap fires before the fake writes the replacement, so running the replacement there shows it
// reads its own saved previous implementation. Here main's class is a view, not a panel, so the
// call is forwarded, answers NO and counts one call.
TEST_F(FocusOverridesTest, TheSlotHoldsThePreviousImplementationBeforeTheSwap) {
  FakeObject main{view_};
  FakeObject in_main{view_, &main};
  bool checked = false;
  runtime_.on_swap = [&](shell::MethodRef, shell::Implementation replacement) {
    if (replacement == accepts_first_mouse) {
      // The replacement, run now, already finds the previous implementation.
      EXPECT_FALSE(replacement(&in_main, nullptr, nullptr));
      EXPECT_EQ(previous_calls, 1);
      checked = true;
    }
  };
  install_focus_overrides(overrides_, runtime_, "FacilityPanel");
  EXPECT_TRUE(checked);
}

TEST_F(FocusOverridesTest, OnlyTheFirstInstallationDoesAnything) {
  install_focus_overrides(overrides_, runtime_, "FacilityPanel");
  install_focus_overrides(overrides_, runtime_, "FacilityPanel");
  // One swap for each half; the second call finds overrides_ already used.
  EXPECT_EQ(runtime_.swaps.size(), 2u);
}

// Each case starts from a fresh runtime and a fresh guard and removes exactly one piece. The other
// half still swaps once, and exactly one warning line is logged.
TEST_F(FocusOverridesTest, EachMissingPieceWarnsOnceAndTheOtherHalfStillRuns) {
  struct Case {
    std::string name;
    std::function<void(FakeRuntime&, FakeClass&, FakeClass&)> remove;
    std::size_t swaps;
    std::string warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {"panel class not registered",
       [](FakeRuntime& r, FakeClass&, FakeClass&) { r.remove_class("FacilityPanel"); }, 1,
       "the panel class FacilityPanel is not registered; skipping its focus overrides"},
      {"no canBecomeKeyWindow on the panel class or its parents",
       [](FakeRuntime& r, FakeClass& facility, FakeClass&) {
         // NSPanel defines no canBecomeKeyWindow of its own, so clearing both ends of the chain
         // FacilityPanel → NSPanel → NSWindow leaves the lookup empty.
         facility.methods.clear();
         static_cast<FakeClass*>(const_cast<void*>(r.find_class("NSWindow")))->methods.clear();
       },
       1, "canBecomeKeyWindow not found on the panel class FacilityPanel; skipping"},
      {"no acceptsFirstMouse: on NSView",
       [](FakeRuntime&, FakeClass&, FakeClass& view) { view.methods.clear(); }, 1,
       "acceptsFirstMouse: not found on NSView — skipping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusOverrides overrides;
    FakeRuntime runtime;
    FakeClass& window = runtime.add_class("NSWindow");
    window.methods["canBecomeKeyWindow"] = yes;
    FakeClass& panel = runtime.add_class("NSPanel", &window);
    FakeClass& facility = runtime.add_class("FacilityPanel", &panel);
    facility.methods["canBecomeKeyWindow"] = yes;
    FakeClass& view = runtime.add_class("NSView");
    view.methods["acceptsFirstMouse:"] = previous_first_mouse;
    c.remove(runtime, facility, view);
    // Each case gets its own LogCapture, so the comparison below sees only that case's lines.
    LogCapture log;
    install_focus_overrides(overrides, runtime, "FacilityPanel");
    EXPECT_EQ(runtime.swaps.size(), c.swaps);
    EXPECT_EQ(log.lines(), std::vector<std::string>{kTarget + c.warning});
    // A skipped half is never retried.
    install_focus_overrides(overrides, runtime, "FacilityPanel");
    EXPECT_EQ(runtime.swaps.size(), c.swaps);
  }
}

}  // namespace
}  // namespace pexil::notifypanel
