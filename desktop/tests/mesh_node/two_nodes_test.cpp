// Several real nodes in one process, each on a slot of its own: the end of a node's threads
// after mesh_stop, frames between two nodes, and discovery end to end with the real
// multicast DNS responder (the program runs in a private network namespace).

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "node_fixture.hpp"

namespace pexil::mesh {
namespace {

using testing::loopback;

// True while any of these threads still runs under that name.
bool any_alive(const std::set<std::string>& tids, std::string_view name) {
  const auto now = threads_named(name);
  return std::ranges::any_of(tids, [&](const std::string& tid) { return now.contains(tid); });
}

TEST_F(MeshNodeTest, StopEndsTheBrowseAndAnnounceThreadsAndLeavesNoDescriptor) {
  env_.announce_interval = 5s;
  env_.browse_wait = 500ms;
  const int descriptors_before = open_descriptors();
  const auto browse_before = threads_named("mesh-browse");
  const auto announce_before = threads_named("mesh-announce");
  start();
  const std::uint16_t port = node().port();
  // This node's threads: those that were not there before it started.
  const auto started_since = [](std::string_view name, const std::set<std::string>& before) {
    std::set<std::string> fresh;
    std::ranges::set_difference(threads_named(name), before, std::inserter(fresh, fresh.end()));
    return fresh;
  };
  std::set<std::string> ours_browse;
  std::set<std::string> ours_announce;
  ASSERT_TRUE(eventually([&] {
    ours_browse = started_since("mesh-browse", browse_before);
    ours_announce = started_since("mesh-announce", announce_before);
    return !ours_browse.empty() && !ours_announce.empty();
  }));

  mesh_stop(slot_);
  const auto stopped_at = std::chrono::steady_clock::now();
  // The announce thread waits out its five-second cycle on a clock that the test never
  // moves, so only the stop can end that wait; the browse thread's poll takes up to half a
  // second. Bounds well above both, so that a loaded machine does not fail the test; the
  // times are reported, not asserted.
  EXPECT_TRUE(eventually([&] { return !any_alive(ours_browse, "mesh-browse"); }, 5s));
  const auto browse_ended = std::chrono::steady_clock::now() - stopped_at;
  EXPECT_TRUE(eventually([&] { return !any_alive(ours_announce, "mesh-announce"); }, 5s));
  const auto announce_ended = std::chrono::steady_clock::now() - stopped_at;
  RecordProperty("browse_thread_ended_ms",
                 static_cast<int>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(browse_ended).count()));
  RecordProperty(
      "announce_thread_ended_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(announce_ended).count()));
  EXPECT_EQ(responder_->unregistered().size(), 1u);
  EXPECT_TRUE(responder_->shut_down());

  // The accept thread, and with it the listener, ends with the stop.
  EXPECT_FALSE(net::connect_tcp(loopback(port), 3s).ok());
  EXPECT_TRUE(eventually([&] { return open_descriptors() == descriptors_before; }));
}

TEST_F(MeshNodeTest, AMessageShapedFrameSentToOnePeerIsReadAsAMessageByAnotherNode) {
  const std::string id = start("ann");
  OtherNode bob(other_environment(), "bob");
  bob.slot.node->dial(id, loopback(node().port()));
  ASSERT_TRUE(eventually([&] { return lists(slot_, bob.id) && lists(bob.slot, id); }));

  const auto data = nlohmann::json::parse(
      R"({"id":"n_00aa00aa00aa","chan":"n_a","nick":"ann","body":"hi","ts":"2024-01-01T00:00:00Z"})");
  ASSERT_TRUE(mesh_send_to(slot_, bob.id, "msg", data).ok());
  ASSERT_TRUE(bob.events->wait_until(
      [](const auto& events) {
        return std::ranges::any_of(events, [](const auto& e) { return e.event == "mesh:msg"; });
      },
      kLimit));
  auto received = bob.events->events_named("mesh:msg");
  auto expected = data;
  expected["kind"] = "";
  expected["reply_to"] = "";
  EXPECT_EQ(received.front().payload, expected);
  EXPECT_TRUE(bob.events->events_named("mesh:frame").empty());
  // A message reaches the pages each time; a peer list is a whole state, and a newer one
  // may replace an older one not yet handed over.
  EXPECT_FALSE(received.front().latest);
  const auto lists = bob.events->events_named("mesh:peers");
  ASSERT_FALSE(lists.empty());
  EXPECT_TRUE(std::ranges::all_of(lists, [](const auto& e) { return e.latest; }));

  // And a broadcast from bob reaches ann the same way.
  auto sent = mesh_send(bob.slot, "n_a", "back", "", "");
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(wait_event("mesh:msg").payload, nlohmann::json(*sent));
}

TEST(MeshDiscovery, TwoNodesWithTheRealResponderFindLinkTalkAndForgetEachOther) {
  auto env = MeshEnvironment::system();
  OtherNode ann(env, "ann");
  OtherNode bob(env, "bob");
  ASSERT_TRUE(eventually([&] { return lists(ann.slot, bob.id) && lists(bob.slot, ann.id); }, 20s))
      << "the nodes did not find and link each other";

  auto sent = mesh_send(ann.slot, "n_a", "hello bob", "", "");
  ASSERT_TRUE(sent.ok());
  ASSERT_TRUE(bob.events->wait_until(
      [&](const auto& events) {
        return std::ranges::any_of(events, [&](const auto& e) {
          return e.event == "mesh:msg" && e.payload == nlohmann::json(*sent);
        });
      },
      kLimit));

  // Bob's discovery has found ann once his entry for her holds the port her record publishes
  // (a greeting alone gives the port she dialled from). Only then can her withdrawal remove
  // the entry; an entry that only her greeting made waits for the pruning.
  auto keep_bob = bob.slot.node;
  const std::uint16_t ann_port = ann.slot.node->port();
  ASSERT_TRUE(eventually([&] {
    const auto address = keep_bob->peer_address_for_testing(ann.id);
    return address && address->port() == ann_port;
  }));

  // Ann stops: the link ends at once, and the withdrawal of her record, sent as her announce
  // thread ends, removes her entry from bob's table.
  mesh_stop(ann.slot);
  EXPECT_TRUE(eventually([&] { return !lists(bob.slot, ann.id); }));
  EXPECT_TRUE(eventually([&] { return !keep_bob->peer_links_for_testing().contains(ann.id); }, 15s))
      << "the withdrawn record did not remove the entry";
}

}  // namespace
}  // namespace pexil::mesh
