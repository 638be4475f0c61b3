// The application menu as data, and the menu-event handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>

#include "app/menu.hpp"
#include "menu_text.hpp"
#include "recording_backend.hpp"

namespace pexil::app {
namespace {

using namespace std::chrono_literals;
using testing::describe;

std::vector<std::string> expected_menu(const std::string& updater_state) {
  return {
      "submenu \"Pexil\"",
      "  standard About",
      "  separator",
      "  item check_updates \"Check for Updates\u2026\" " + updater_state,
      "  separator",
      "  standard Services",
      "  separator",
      "  standard Hide",
      "  standard Hide Others",
      "  standard Show All",
      "  separator",
      "  standard Quit",
      "submenu \"Edit\"",
      "  standard Cut",
      "  standard Copy",
      "  standard Paste",
      "  standard Select All",
      "submenu \"Window\"",
      "  standard Minimize",
      "  item close_tab \"Close Tab\" enabled CmdOrCtrl+W",
  };
}

// Both updater states go through the same comparison. The streamed state names the failing case.
TEST(ApplicationMenu, HasThreeSubmenusWithTheirItemsInOrder) {
  struct Case {
    UpdaterItem updater;
    const char* state;
  };
  for (const Case& c :
       {Case{UpdaterItem::kEnabled, "enabled"}, Case{UpdaterItem::kDisabled, "disabled"}}) {
    EXPECT_EQ(describe(application_menu(c.updater)), expected_menu(c.state)) << c.state;
  }
}

TEST(ApplicationMenu, CheckForUpdatesEndsInTheOneEllipsisCharacter) {
  const auto menu = application_menu(UpdaterItem::kEnabled);
  // The first submenu's third entry, after About and a separator, as expected_menu orders them.
  // The ASSERT on the id stops the label checks from running against a different item if the order
  // changes.
  const shell::MenuItem& item = menu[0].items[2];
  ASSERT_EQ(item.id, "check_updates");
  EXPECT_EQ(item.label, "Check for Updates\xE2\x80\xA6");
  EXPECT_EQ(item.label.find("..."), std::string::npos);
  EXPECT_TRUE(item.accelerator.empty());
}

// Each test gets a fresh recording backend and a handle with an empty description and a one-thread
// task runtime, so every event seen comes from that test's own calls.
class MenuHandler : public ::testing::Test {
 protected:
  std::shared_ptr<testing::RecordingBackend> backend_ =
      std::make_shared<testing::RecordingBackend>();
  // Update checks run on threads of their own; the pool serves only short tasks.
  shell::ShellHandle handle_ =
      testing::make_test_handle(backend_, std::make_shared<description::Description>(),
                                std::make_shared<shell::TaskRuntime>(1));

  std::size_t count_of(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& e : backend_->events()) {
      n += e.event.starts_with(prefix) ? 1 : 0;
    }
    return n;
  }
  bool wait_for_update_events(long n) {
    return backend_->wait_until(
        [&](const std::vector<testing::RecordedEvent>& events) {
          return std::count_if(events.begin(), events.end(),
                               [](const auto& e) { return e.event.starts_with("update://"); }) >= n;
        },
        10s);
  }
};

// Exactly one event is allowed: addressed to the "main" label only, with a JSON null payload, and
// with no exit or restart requested.
TEST_F(MenuHandler, CloseTabSendsNullToMainOnlyAndClosesNothing) {
  on_menu(handle_, "close_tab");
  auto events = backend_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, std::optional<std::string>("main"));
  EXPECT_EQ(events[0].event, "menu:close-tab");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_TRUE(backend_->exits().empty());
  EXPECT_EQ(backend_->restarts(), 0);
}

TEST_F(MenuHandler, CheckUpdatesRunsOneCheckThatReportsByEvent) {
  on_menu(handle_, "check_updates");
  ASSERT_TRUE(wait_for_update_events(1));
  // This build's description has no updater: the menu's check reports that as its error.
  auto errors = backend_->events_named("update://error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].label.has_value()) << "sent to every web view";
  EXPECT_TRUE(errors[0].payload.is_string());
}

// The ids differ from the known ones by case, surrounding whitespace, a suffix, a missing letter
// or a newline, or are the empty string or names of standard items. None of them may emit
// anything.
TEST_F(MenuHandler, OtherIdsDoNothingAndIdsAreWholeCaseSensitiveTexts) {
  // Every check holds the handle, and with it the description, until it has reported; once
  // the description is gone, every check that any id below might have started has reported.
  auto released = std::make_shared<std::promise<void>>();
  auto ended = released->get_future();
  {
    // The description's deleter fulfils the promise, so the future becomes ready only when the
    // last holder of the description lets go, including any check still running.
    auto handle = testing::make_test_handle(backend_,
                                            std::shared_ptr<const description::Description>(
                                                new description::Description(),
                                                [released](const description::Description* d) {
                                                  delete d;
                                                  released->set_value();
                                                }),
                                            std::make_shared<shell::TaskRuntime>(1));
    for (std::string_view id :
         {"", "Close_Tab", "CLOSE_TAB", "close_tab ", " close_tab", "close", "close_tabs",
          "Check_Updates", "check_update", "check_updates\n", "about", "quit", "minimize"}) {
      on_menu(handle, id);
    }
    // This is read right after the loop, when a check wrongly started could still be running. That
    // is why the final counts wait for the description's release.
    EXPECT_TRUE(backend_->events().empty());
    on_menu(handle, "check_updates");  // a real check afterwards
  }
  // Leaving the block drops the test's own handle. After that only running checks keep the
  // description, so a ready future means each of them has reported.
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  // One update event in all means that only the final "check_updates" call started a check.
  EXPECT_EQ(count_of("update://"), 1u);
  EXPECT_EQ(backend_->events().size(), 1u);
}

}  // namespace
}  // namespace pexil::app
