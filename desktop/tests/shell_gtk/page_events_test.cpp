// The queue rules of the events waiting for pages, without a main loop: batches join what
// waits in order, one batch runs per page at a time, a newer state event voids the older one
// still waiting, and the room for emitters follows the bytes waiting for each page.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/page_events.hpp"

namespace pexil::shell::gtk {
namespace {

using namespace std::chrono_literals;

// Each event's "script" is its own text, so a batch reads as the events it joined.
std::string take_all(PageEvents& events, std::string_view label) {
  std::string delivered;
  while (auto batch = events.take_batch(label)) {
    delivered += batch->script;
    EXPECT_TRUE(events.finish_batch(label, batch->serial));
  }
  return delivered;
}

TEST(PageEvents, ABatchJoinsWhatWaitsInOrderAndTheNextWaitsForItsEnd) {
  PageEvents events;
  events.open_page("main");
  events.open_page("notify");
  EXPECT_TRUE(events.add(EventTarget::all(), "e", "a;", Delivery::kEach));
  // The loop has been asked already; it is not asked again until it has begun.
  EXPECT_FALSE(events.add(EventTarget::to("notify"), "e", "b;", Delivery::kEach));
  events.begin_delivery();
  EXPECT_FALSE(events.add(EventTarget::to("nobody"), "e", "x;", Delivery::kEach));

  auto first = events.take_batch("main");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->script, "a;");
  EXPECT_FALSE(events.take_batch("main"));  // one batch at a time
  // Events for a page that runs a batch do not ask the loop: the batch's end takes them.
  EXPECT_FALSE(events.add(EventTarget::to("main"), "e", "c;", Delivery::kEach));
  EXPECT_TRUE(events.add(EventTarget::all(), "e", "d;", Delivery::kEach));  // notify is idle
  EXPECT_FALSE(events.take_batch("main"));
  EXPECT_FALSE(events.finish_batch("main", first->serial + 100));  // not the running one
  EXPECT_TRUE(events.finish_batch("main", first->serial));
  EXPECT_EQ(take_all(events, "main"), "c;d;");
  EXPECT_EQ(take_all(events, "notify"), "a;b;d;");
}

TEST(PageEvents, ABatchStopsAtItsByteBoundAndALargeEventGoesAlone) {
  PageEvents events;
  events.open_page("main");
  const std::string piece(kMaxEventBatchBytes / 4, 'p');
  const std::string large(kMaxEventBatchBytes + 1, 'L');
  for (int i = 0; i < 6; ++i) {
    events.add(EventTarget::all(), "e", piece, Delivery::kEach);
  }
  events.add(EventTarget::all(), "e", large, Delivery::kEach);
  std::vector<std::size_t> sizes;
  while (auto batch = events.take_batch("main")) {
    sizes.push_back(batch->script.size());
    events.finish_batch("main", batch->serial);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4 * piece.size(), 2 * piece.size(), large.size()}));
}

TEST(PageEvents, ANewerStateVoidsOnlyTheWaitingOneOfItsNameOnThatPage) {
  PageEvents events;
  events.open_page("main");
  events.open_page("notify");
  events.add(EventTarget::all(), "each", "A;", Delivery::kEach);
  auto running = events.take_batch("main");  // main runs A; notify has taken nothing
  ASSERT_TRUE(running);
  events.add(EventTarget::all(), "mesh:peers", "P1;", Delivery::kLatest);
  events.add(EventTarget::all(), "other", "O;", Delivery::kLatest);
  events.add(EventTarget::all(), "each", "B;", Delivery::kEach);
  events.add(EventTarget::to("main"), "mesh:peers", "P2;", Delivery::kLatest);
  events.finish_batch("main", running->serial);
  // The newest is delivered where it was queued; notify still has the older one.
  EXPECT_EQ(take_all(events, "main"), "O;B;P2;");
  EXPECT_EQ(take_all(events, "notify"), "A;P1;O;B;");
  // Once handed to the page, the next one waits on its own.
  events.add(EventTarget::all(), "mesh:peers", "P3;", Delivery::kLatest);
  EXPECT_EQ(take_all(events, "main"), "P3;");
}

// States added from several threads at once: once every thread is done, exactly one of them
// (the newest) is still there to deliver.
TEST(PageEvents, StatesFromManyThreadsLeaveOneNewest) {
  PageEvents events;
  events.open_page("main");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        events.add(EventTarget::all(), "mesh:peers",
                   std::to_string(t) + ":" + std::to_string(i) + ";", Delivery::kLatest);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::string delivered = take_all(events, "main");
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(), ';'), 1) << delivered;
  EXPECT_TRUE(delivered.ends_with(":499;")) << delivered;
}

TEST(PageEvents, RoomFollowsTheBytesWaitingForEachPage) {
  const std::string chunk(64 * 1024, 'c');
  auto fill = [&](PageEvents& events, const EventTarget& target) {
    for (std::size_t sent = 0; sent <= kMaxWaitingEventBytes; sent += chunk.size()) {
      events.add(target, "e", chunk, Delivery::kEach);
    }
  };
  struct Case {
    const char* name;
    std::function<void(PageEvents&)> drain;
  } cases[] = {
      {"the page runs what waits",
       [](PageEvents& events) {
         while (auto batch = events.take_batch("main")) {
           events.finish_batch("main", batch->serial);
         }
       }},
      {"the page closes", [](PageEvents& events) { events.close_page("main"); }},
      {"the shell ends", [](PageEvents& events) { events.close(); }},
  };
  for (const auto& c : cases) {
    PageEvents events;
    events.open_page("main");
    events.open_page("idle");
    EXPECT_TRUE(events.has_room()) << c.name;
    fill(events, EventTarget::to("main"));
    EXPECT_FALSE(events.has_room()) << c.name;
    EXPECT_FALSE(events.wait_for_room(20ms)) << c.name;
    // A waiting emitter wakes once the page has caught up.
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = events.wait_for_room(30s); });
    std::this_thread::sleep_for(20ms);
    c.drain(events);
    waiter.join();
    EXPECT_TRUE(woke) << c.name;
    EXPECT_TRUE(events.has_room()) << c.name;
  }
}

TEST(PageEvents, ANewDocumentEndsTheBatchItsPageRan) {
  PageEvents events;
  events.open_page("main");
  events.add(EventTarget::all(), "e", std::string(kMaxWaitingEventBytes + 1, 'x'), Delivery::kEach);
  auto stale = events.take_batch("main");
  ASSERT_TRUE(stale);
  EXPECT_FALSE(events.has_room());
  events.add(EventTarget::all(), "e", "next;", Delivery::kEach);
  events.restart_page("main");
  EXPECT_TRUE(events.has_room());
  auto next = events.take_batch("main");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->script, "next;");
  // The old document's completion, when it still comes, does not end the new batch.
  EXPECT_FALSE(events.finish_batch("main", stale->serial));
  EXPECT_FALSE(events.take_batch("main"));
  EXPECT_TRUE(events.finish_batch("main", next->serial));
}

}  // namespace
}  // namespace pexil::shell::gtk
