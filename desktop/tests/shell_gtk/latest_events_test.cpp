// The queue rule of state events, without a main loop: a newer event of the same target and
// name voids the older one still waiting; other keys and later events are left alone.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/gtk/latest_events.hpp"

namespace pexil::shell::gtk {
namespace {

TEST(LatestEvents, ANewerEventVoidsOnlyTheWaitingOneOfItsOwnKey) {
  LatestEvents latest;
  const auto all = LatestEvents::key_of(EventTarget::all(), "mesh:peers");
  const auto main = LatestEvents::key_of(EventTarget::to("main"), "mesh:peers");
  const auto other = LatestEvents::key_of(EventTarget::all(), "mesh:other");

  auto first = latest.hold(all, "1");
  auto to_main = latest.hold(main, "m");
  auto other_name = latest.hold(other, "o");
  auto second = latest.hold(all, "2");
  EXPECT_EQ(latest.take(first), std::nullopt);
  EXPECT_EQ(latest.take(to_main), "m");
  EXPECT_EQ(latest.take(other_name), "o");
  EXPECT_EQ(latest.take(second), "2");
  EXPECT_EQ(latest.take(second), std::nullopt);  // delivered once

  // Once the newest was taken, the next one waits on its own.
  auto third = latest.hold(all, "3");
  EXPECT_EQ(latest.take(third), "3");
}

// Events held from several threads at once: once every thread is done, exactly one of them
// (the newest) is still there to deliver.
TEST(LatestEvents, HoldsFromManyThreadsLeaveOneNewest) {
  LatestEvents latest;
  const auto key = LatestEvents::key_of(EventTarget::all(), "mesh:peers");
  std::vector<LatestEvents::Ticket> tickets(4 * 500);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        tickets[static_cast<std::size_t>(t * 500 + i)] =
            latest.hold(key, std::to_string(t) + ":" + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  int delivered = 0;
  for (const auto& ticket : tickets) {
    delivered += latest.take(ticket).has_value() ? 1 : 0;
  }
  EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace pexil::shell::gtk
