// Events to a real page under flow control: a burst arrives whole and in order while the page
// still answers, a state event that waits is replaced by the newer one, emitters are told
// to wait while a stalled page holds more than the bound (and not once it has closed), and a
// page that reloads in the middle of a burst goes on receiving.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gui_support.hpp"
#include "shell/gtk/page_events.hpp"

namespace pexil::testing::gui {
namespace {

using nlohmann::json;
using shell::Delivery;
using shell::ShellHandle;

constexpr const char* kTestPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title></head>"
    "<body>delivery test</body></html>";

struct DeliveryApp {
  FakeApplicationCommands commands;
  std::shared_ptr<description::Description> description =
      description_with_pages({{"/index.html", kTestPage}});

  shell::Builder builder() const {
    shell::Builder builder;
    shell::Handlers handlers;
    handlers.dispatcher = commands.dispatcher();
    builder.handlers(handlers);
    return builder;
  }
};

// The page counts the events of `event` and notes whether each payload's "n" was the next.
void count_events(WebKitWebView* page, const std::string& event) {
  page_value(page, R"(
    const { listen } = await import('/shell/event.js');
    window.got = { count: 0, inOrder: true, first: null };
    await listen()" + json(event).dump() +
                       R"(, (e) => {
      if (window.got.first === null) { window.got.first = e.payload.n; }
      if (e.payload.n !== window.got.first + window.got.count) { window.got.inOrder = false; }
      window.got.count++;
    });
    return true;)");
}

json counted(WebKitWebView* page) {
  return page_value(page, "return window.got;");
}

// A payload of about a hundred bytes, as a short chat message's.
std::string numbered(int n) {
  return R"({"n":)" + std::to_string(n) + R"(,"body":")" + std::string(80, 'm') + R"("})";
}

// Emits like a link reader: waits for room before each event, and gives up after `limit`.
bool emit_numbered(const ShellHandle& handle, std::string_view event, int count,
                   std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (int n = 0; n < count; ++n) {
    while (!handle.wait_for_event_room(50ms)) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
    }
    (void)handle.emit_all_json(event, numbered(n));
  }
  return true;
}

// The page is busy with work of its own for a while; events meanwhile wait in the shell.
void keep_busy(WebKitWebView* page, int milliseconds) {
  std::string busy = "const until = Date.now() + " + std::to_string(milliseconds) +
                     "; while (Date.now() < until) {}";
  webkit_web_view_evaluate_javascript(page, busy.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

TEST(EventDelivery, ABurstArrivesWholeAndInOrderWhileThePageKeepsAnswering) {
  ScratchHome home;
  DeliveryApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle& handle) {
    WebKitWebView* page = main_page();
    count_events(page, "burst");
    constexpr int kEvents = 50000;
    std::atomic<bool> emitted{false};
    std::thread emitter([&] {
      EXPECT_TRUE(emit_numbered(handle, "burst", kEvents, 120s));
      emitted = true;
    });
    // The program's other scripts still reach the page while the burst goes on.
    int probes_during_burst = 0;
    while (!emitted) {
      auto asked = std::chrono::steady_clock::now();
      auto count = run_script(page, "return window.got.count;", 5s);
      EXPECT_TRUE(count) << "the page did not answer within 5 s during the burst";
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
      if (count && *count < kEvents) {
        ++probes_during_burst;
      }
    }
    emitter.join();
    EXPECT_GT(probes_during_burst, 0);
    EXPECT_TRUE(spin_until([&] { return counted(page)["count"] == kEvents; }, 60s))
        << counted(page);
    EXPECT_EQ(counted(page), (json{{"count", kEvents}, {"inOrder", true}, {"first", 0}}));
  });
}

TEST(EventDelivery, AStateThatWaitsIsReplacedByTheNewerOneInItsPlace) {
  ScratchHome home;
  DeliveryApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle& handle) {
    WebKitWebView* page = main_page();
    page_value(page, R"(
      const { listen } = await import('/shell/event.js');
      window.seen = [];
      for (const name of ['each', 'mesh:peers', 'other']) {
        await listen(name, (e) => window.seen.push([name, e.payload]));
      }
      return true;)");
    // From the main thread the first event is handed to the page at once; the rest wait
    // for it to run, since the loop does not turn in between.
    ASSERT_TRUE(handle.emit_all_json("each", R"("A")", Delivery::kEach));
    for (int i = 1; i <= 50; ++i) {
      ASSERT_TRUE(handle.emit_all_json("mesh:peers", std::to_string(i), Delivery::kLatest));
    }
    ASSERT_TRUE(handle.emit_all_json("other", R"("O")", Delivery::kLatest));
    ASSERT_TRUE(handle.emit_all_json("each", R"("B")", Delivery::kEach));
    for (int i = 51; i <= 100; ++i) {
      ASSERT_TRUE(handle.emit_all_json("mesh:peers", std::to_string(i), Delivery::kLatest));
    }
    ASSERT_TRUE(handle.emit_all_json("each", R"("end")", Delivery::kEach));
    // Pairs written as arrays: braces alone would make an object of them.
    const json expected = json::array({json::array({"each", "A"}), json::array({"other", "O"}),
                                       json::array({"each", "B"}), json::array({"mesh:peers", 100}),
                                       json::array({"each", "end"})});
    EXPECT_TRUE(
        spin_until([&] { return page_value(page, "return window.seen;") == expected; }, 10s))
        << page_value(page, "return window.seen;");
  });
}

TEST(EventDelivery, EmittersWaitWhileAStalledPageHoldsMoreThanTheBound) {
  ScratchHome home;
  DeliveryApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle& handle) {
    WebKitWebView* page = main_page();
    count_events(page, "big");
    keep_busy(page, 3000);
    const std::string filler(256 * 1024, 'b');
    const int events = static_cast<int>(shell::gtk::kMaxWaitingEventBytes / filler.size()) + 2;
    for (int n = 0; n < events; ++n) {
      ASSERT_TRUE(handle.emit_all_json(
          "big", R"({"n":)" + std::to_string(n) + R"(,"body":")" + filler + R"("})"));
    }
    EXPECT_FALSE(handle.wait_for_event_room(0ms));  // the main thread only looks
    bool refused = false;
    std::thread([&] { refused = !handle.wait_for_event_room(200ms); }).join();
    EXPECT_TRUE(refused);
    // A waiting emitter wakes once the page has caught up.
    std::atomic<int> room{-1};
    std::thread waiter([&] { room = handle.wait_for_event_room(60s) ? 1 : 0; });
    EXPECT_TRUE(spin_until([&] { return room != -1; }, 60s));
    waiter.join();
    EXPECT_EQ(room, 1);
    EXPECT_TRUE(spin_until([&] { return counted(page)["count"] == events; }, 30s)) << counted(page);
    EXPECT_EQ(counted(page)["inOrder"], true);
  });
}

TEST(EventDelivery, APageThatClosesHoldsNoRoom) {
  ScratchHome home;
  DeliveryApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle& handle) {
    WebKitWebView* other = open_window_from_page(main_page(), "other");
    ASSERT_NE(other, nullptr);
    keep_busy(other, 3000);
    const json payload = {{"body", std::string(256 * 1024, 'b')}};
    for (std::size_t sent = 0; sent <= shell::gtk::kMaxWaitingEventBytes; sent += 256 * 1024) {
      ASSERT_TRUE(handle.emit_to("other", "big", payload));
    }
    EXPECT_FALSE(handle.wait_for_event_room(0ms));
    gtk_widget_destroy(GTK_WIDGET(find_window("other")));
    EXPECT_TRUE(handle.wait_for_event_room(0ms));
  });
}

TEST(EventDelivery, APageThatReloadsDuringABurstGoesOnReceiving) {
  ScratchHome home;
  DeliveryApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle& handle) {
    WebKitWebView* page = main_page();
    count_events(page, "burst");
    std::atomic<int> emitted{-1};
    std::thread emitter([&] { emitted = emit_numbered(handle, "burst", 30000, 60s) ? 1 : 0; });
    ASSERT_TRUE(spin_until([&] { return counted(page)["count"] > 100; }, 30s));
    page_value(page, "window.oldDocument = true; return true;");
    webkit_web_view_reload(page);
    EXPECT_TRUE(spin_until(
        [&] {
          auto fresh = run_script(
              page, "return !window.oldDocument && document.readyState === 'complete';", 5s);
          return fresh && *fresh == true;
        },
        30s));
    count_events(page, "after");
    EXPECT_TRUE(spin_until([&] { return emitted != -1; }, 90s));
    emitter.join();
    EXPECT_EQ(emitted, 1) << "the burst stalled after the reload";
    ASSERT_TRUE(handle.emit_all_json("after", numbered(0)));
    EXPECT_TRUE(spin_until([&] { return counted(page)["count"] == 1; }, 10s)) << counted(page);
  });
}

}  // namespace
}  // namespace pexil::testing::gui
