/*
 * Tests the mesh node's commands, links and discovery loops through the MeshNodeTest fixture,
 * which supplies a controllable clock, a FakeResponder, an event recorder and raw peers that speak
 * the line protocol directly. Most tests call start() and then drive the node through its
 * commands, raw peers or resolved records. They check results through recorded events such as
 * mesh:peers, mesh:frame and mesh:msg, and through the node's testing accessors. Loop tests build
 * a Mesh by hand, run browse_loop or announce_loop, and step the clock with advance_to_next_wake,
 * so their timing follows that clock rather than real time. The stop tests check that ending the
 * node closes every connection, thread and descriptor it opened.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "node_fixture.hpp"

namespace pexil::mesh {
namespace {

using namespace std::chrono_literals;
using testing::FakeBrowseChannel;
using testing::FakeResponder;
using testing::RawPeer;

// The cases show that times before the epoch, including one 400 days before it, all format as the
// epoch itself, and that the leap days of 2000 and 2024 come out whole.
TEST(MeshIds, FormatsTheSendingTimeInUtcToTheSecond) {
  using std::chrono::system_clock;
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1970-01-01T00:00:00Z"},
      {-86400 * 400, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {4102444800, "2100-01-01T00:00:00Z"},
      {9223372036, "2262-04-11T23:47:16Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_ts(system_clock::time_point(std::chrono::seconds(c.seconds))), c.text)
        << c.seconds;
  }
  // 1999 ms formats as second 1: the fraction is dropped, not rounded up to 2.
  EXPECT_EQ(format_ts(system_clock::time_point(std::chrono::milliseconds(1999))),
            "1970-01-01T00:00:01Z");
}

TEST(MeshIds, RandomIdsAreTwelveLowercaseHexDigits) {
  auto env = MeshEnvironment::system();
  const std::regex form("[0-9a-f]{12}");
  for (int i = 0; i < 50; ++i) {
    auto id = rand_id(env);
    ASSERT_TRUE(id.ok());
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
  }
  env.random = [](std::span<std::uint8_t> out) -> Result<void> {
    std::fill(out.begin(), out.end(), 10);
    return {};
  };
  // Twelve digits from bytes that are all 10 give 0a six times: six bytes, each written as two
  // lowercase hex digits.
  EXPECT_EQ(*rand_id(env), "0a0a0a0a0a0a");
  env.random = [](std::span<std::uint8_t>) -> Result<void> { return fail("no entropy"); };
  // A failing source keeps its own reason after the fixed prefix, so the caller sees why no id
  // could be made.
  EXPECT_EQ(rand_id(env).error(), "no system randomness: no entropy");
}

// With no node, every command answers at once: the sends fail with the not-running message, and
// join and peers quietly do nothing.
TEST_F(MeshNodeTest, CommandsWithoutANodeAnswerAsDocumented) {
  EXPECT_EQ(mesh_send(slot_, "n_a", "hi", "", "").error(), "nearby mode is not running");
  EXPECT_EQ(mesh_send_to(slot_, "p", "x", nullptr).error(), "nearby mode is not running");
  mesh_join(slot_, {"n_a"});
  EXPECT_TRUE(mesh_peers(slot_).empty());
  mesh_stop(slot_);
  // Starting afterwards shows the earlier join was dropped, not kept for a later node.
  start();
  EXPECT_TRUE(node().chans().empty()) << "a join without a node is not kept";
}

TEST_F(MeshNodeTest, StartingAgainAnswersTheRunningNodeAndKeepsItsNickname) {
  const std::string id = start("ann");
  // A second start returns the running node's id instead of making another, so the nickname passed
  // to it is ignored and only one record is published.
  EXPECT_EQ(start("bob"), id);
  EXPECT_EQ(node().nick(), "ann");
  auto published = responder_->registered();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].full_name, id + "._pexil._tcp.local.");
  EXPECT_EQ(published[0].host_name, id + ".local.");
  EXPECT_EQ(published[0].port, node().port());
  // The TXT record holds id, nick and chans in that order; chans is empty because nothing was
  // joined.
  const std::vector<mdns::TxtProperty> txt{{"id", id}, {"nick", "ann"}, {"chans", ""}};
  EXPECT_EQ(published[0].properties, txt);
}

TEST_F(MeshNodeTest, StopThenStartMakesANewNode) {
  const std::string first = start();
  const std::uint16_t first_port = node().port();
  mesh_stop(slot_);
  EXPECT_EQ(slot_.node, nullptr);
  // A second stop finds no node and does nothing.
  mesh_stop(slot_);
  const std::string second = start();
  EXPECT_NE(first, second);
  // A new node gets both a new id and a new listening port.
  EXPECT_NE(first_port, node().port());
}

TEST_F(MeshNodeTest, SendWithoutPeersAnswersACompleteMessageAndWritesNothing) {
  // Advancing the clock before start fixes the wall time that the timestamp is checked against.
  clock_->advance(90s);
  start("ann");
  auto first = mesh_send(slot_, "n_lobby", "hello\n\"there\"", "me", "n_0123");
  auto second = mesh_send(slot_, "n_lobby", "again", "", "");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(std::regex_match(first->id, std::regex("n_[0-9a-f]{12}")));
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(first->chan, "n_lobby");
  EXPECT_EQ(first->nick, "ann");
  EXPECT_EQ(first->body, "hello\n\"there\"");
  EXPECT_EQ(first->ts, "2025-12-12T00:41:30Z");  // the clock's wall time, 90 s after its start
  // Two sends in the same second share a timestamp but still get different ids.
  EXPECT_EQ(first->ts, second->ts);
  EXPECT_EQ(first->kind, "me");
  EXPECT_EQ(first->reply_to, "n_0123");
  // With no peers, nothing is written and no event is emitted, yet the command still returns the
  // whole message.
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(MeshNodeTest, IncomingLinkGreetsFirstAndHandlesFramesBeforeAndAfterHi) {
  const std::string id = start("ann");
  // The greeting carries the joined list exactly as given, with the empty name and the duplicate
  // kept.
  mesh_join(slot_, {"n_a", "", "n_a"});
  RawPeer peer = RawPeer::connect_to(node().port());
  auto greeting = peer.read_line();
  ASSERT_TRUE(greeting.has_value());
  EXPECT_EQ(*greeting,
            R"({"t":"hi","d":{"id":")" + id + R"(","nick":"ann","chans":["n_a","","n_a"]}})");

  // Before "hi": a message is emitted, a foreign frame has no sender and is dropped.
  peer.send(R"({"t":"msg","d":{"id":"n_1","chan":"n_a","nick":"x","body":"b","ts":"t"}})"
            "\n");
  peer.send(R"({"t":"file.offer","d":{"n":1}})"
            "\n");
  peer.send(R"({"t":"hi","d":{"id":"p1","nick":"bob","chans":["n_a"]}})"
            "\n");
  auto peers = wait_event("mesh:peers");
  EXPECT_EQ(peers.payload, nlohmann::json::parse(R"([{"id":"p1","nick":"bob","chans":["n_a"]}])"));
  auto msg = wait_event("mesh:msg");
  EXPECT_EQ(msg.payload["id"], "n_1");
  EXPECT_EQ(msg.payload["kind"], "");
  // Zero frames confirms that the file.offer sent before the greeting was dropped, not held until
  // the greeting came.
  EXPECT_EQ(count_events("mesh:frame"), 0u);

  // A line that is not JSON is skipped without ending the link, and a CRLF ending is accepted, as
  // the frame after it shows.
  peer.send("not json\n");
  peer.send(R"({"t":"file.offer","d":{"n":2}})"
            "\r\n");
  auto frame = wait_event("mesh:frame");
  EXPECT_EQ(frame.payload,
            nlohmann::json::parse(R"({"from":"p1","nick":"bob","t":"file.offer","d":{"n":2}})"));

  // A "chans" frame naming an unknown id changes nothing and still emits the list.
  peer.send(R"({"t":"chans","d":{"id":"nobody","chans":["n_z"]}})"
            "\n");
  auto unchanged = wait_event("mesh:peers", 2);
  EXPECT_EQ(unchanged.payload, peers.payload);
  peer.send(R"({"t":"chans","d":{"id":"p1","chans":[]}})"
            "\n");
  // An empty chans array replaces the peer's list rather than being ignored.
  auto changed = wait_event("mesh:peers", 3);
  EXPECT_EQ(changed.payload[0]["chans"], nlohmann::json::array());

  // The peer goes away: its entry stays without a link and leaves the list.
  peer.close();
  auto gone = wait_event("mesh:peers", 4);
  EXPECT_EQ(gone.payload, nlohmann::json::array());
  // The map gives each known id and whether it holds a link; p1 stays present with false.
  EXPECT_EQ(node().peer_links_for_testing(), (std::map<std::string, bool>{{"p1", false}}));
}

// A peer greeting with the node's own id closes the link, stores nothing and emits no event.
TEST_F(MeshNodeTest, AGreetingWithTheNodesOwnIdEndsTheLinkQuietly) {
  const std::string id = start();
  RawPeer peer = RawPeer::connect_to(node().port());
  ASSERT_TRUE(peer.read_line().has_value());
  peer.send(R"({"t":"hi","d":{"id":")" + id +
            R"(","nick":"me","chans":[]}})"
            "\n");
  EXPECT_TRUE(peer.closed_by_other_side());
  EXPECT_TRUE(node().peer_links_for_testing().empty());
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(MeshNodeTest, ALineThatIsNotUtf8EndsTheLink) {
  start();
  RawPeer peer = linked_raw_peer("p1", "bob");
  // The bytes 0xff and 0xfe never occur in UTF-8, so this line fails validation and the node
  // closes the connection.
  peer.send("\xff\xfe\n");
  EXPECT_TRUE(peer.closed_by_other_side());
  // Ending the link emits the peer list a second time, now empty.
  EXPECT_EQ(wait_event("mesh:peers", 2).payload, nlohmann::json::array());
}

TEST_F(MeshNodeTest, OutgoingLinkTakesTheDialledIdForForeignFramesBeforeHi) {
  start();
  auto listener = net::listen_tcp(testing::loopback(0), 4);
  ASSERT_TRUE(listener.ok());
  // dial is given the id the node expects; until a greeting arrives, frames on that link carry
  // this id as sender and an empty nick.
  node().dial("p2", testing::loopback(*net::local_port(*listener)));
  auto accepted = net::accept_connection(*listener);
  ASSERT_TRUE(accepted.ok());
  RawPeer peer(std::move(*accepted));
  ASSERT_TRUE(peer.read_line().has_value());
  peer.send(R"({"t":"ping","d":null})"
            "\n");
  auto frame = wait_event("mesh:frame");
  EXPECT_EQ(frame.payload, nlohmann::json::parse(R"({"from":"p2","nick":"","t":"ping","d":null})"));
}

TEST_F(MeshNodeTest, SendToWritesTheSortedLineAndNamesEachFailure) {
  start();
  // An id the node has never seen fails with a message different from that of a known id without a
  // link.
  EXPECT_EQ(mesh_send_to(slot_, "stranger", "x", 1).error(), "no such peer");

  // Known from discovery, but its dial goes to a closed port: no link.
  auto closed = net::listen_tcp(testing::loopback(0), 1);
  // Taking a port from a listener and then closing it leaves a port that refuses the dial.
  const std::uint16_t dead_port = *net::local_port(*closed);
  closed->reset();
  mdns::ResolvedService record;
  record.full_name = "p9._pexil._tcp.local.";
  record.port = dead_port;
  record.addresses = {mdns::IpAddress::v4({127, 0, 0, 1})};
  record.properties = {{"id", "p9"}, {"nick", "zed"}};
  node().handle_resolved(record);
  EXPECT_EQ(mesh_send_to(slot_, "p9", "x", 1).error(), "no link to that peer");

  RawPeer peer = linked_raw_peer("p1", "bob");
  auto data = nlohmann::json::parse(R"({"b":1,"a":{"z":true,"y":null}})");
  ASSERT_TRUE(mesh_send_to(slot_, "p1", "file.chunk", data).ok());
  // Keys come out sorted at every depth, and d sorts before t in the frame itself.
  EXPECT_EQ(peer.read_line(), R"({"d":{"a":{"y":null,"z":true},"b":1},"t":"file.chunk"})");
}

TEST_F(MeshNodeTest, BroadcastReachesEveryLinkedPeerOnce) {
  start("ann");
  RawPeer bob = linked_raw_peer("p1", "bob");
  RawPeer cat = linked_raw_peer("p2", "cat");
  auto msg = mesh_send(slot_, "n_a", "hi all", "", "");
  ASSERT_TRUE(msg.ok());
  const std::string line = compact_json(*msg);
  EXPECT_EQ(bob.read_line(), R"({"t":"msg","d":)" + line + "}");
  EXPECT_EQ(cat.read_line(), R"({"t":"msg","d":)" + line + "}");

  // Joining writes a chans frame with the node's id to each linked peer; bob reads it after the
  // msg, in the order it was written.
  mesh_join(slot_, {"n_b"});
  EXPECT_EQ(bob.read_line(),
            R"({"t":"chans","d":{"id":")" + node().id() + R"(","chans":["n_b"]}})");
}

TEST_F(MeshNodeTest, APeerThatStopsReadingLosesItsLinkInsteadOfBlockingTheCommand) {
  start("ann");
  RawPeer slow = linked_raw_peer("p1", "bob");
  const std::size_t lists_before = count_events("mesh:peers");
  // 32 MiB is far more than a peer that reads nothing can take, so the write runs into the link
  // write timeout and fails.
  const std::string big(32 * 1024 * 1024, 'x');
  auto sent = mesh_send(slot_, "n_a", big, "", "");
  // The broadcast still answers ok: a failed write costs that peer its link, not the command.
  ASSERT_TRUE(sent.ok());
  // The failed write cleared the link and emitted the list before the command answered.
  EXPECT_GT(count_events("mesh:peers"), lists_before);
  EXPECT_EQ(events_->events_named("mesh:peers").back().payload, nlohmann::json::array());
  EXPECT_EQ(mesh_peers(slot_), std::vector<PeerView>{});
  EXPECT_EQ(mesh_send_to(slot_, "p1", "x", 1).error(), "no link to that peer");
}

TEST_F(MeshNodeTest, PeerListIsSortedByNicknameInByteOrder) {
  start();
  RawPeer a = linked_raw_peer("p1", "bob");
  RawPeer b = linked_raw_peer("p2", "Bob");
  RawPeer c = linked_raw_peer("p3", "bo");
  std::vector<std::string> nicks;
  for (const auto& view : mesh_peers(slot_)) {
    nicks.push_back(view.nick);
  }
  // Byte order puts uppercase before lowercase, and a prefix before the longer name: Bob, bo, bob.
  EXPECT_EQ(nicks, (std::vector<std::string>{"Bob", "bo", "bob"}));
}

TEST_F(MeshNodeTest, ResolvedRecordsRefreshEntriesAndRemovalsDropThem) {
  start();
  mdns::ResolvedService record;
  record.full_name = "p5._pexil._tcp.local.";
  record.port = 9;
  record.addresses = {mdns::IpAddress::v4({127, 0, 0, 1}),
                      mdns::IpAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})};
  record.properties = {{"id", "p5"}, {"chans", ",a,,b,"}};

  const struct {
    const char* name;
    std::vector<mdns::TxtProperty> properties;
    bool emits;
  } ignored[] = {
      {"no id", {{"nick", "x"}}, false},
      {"empty id", {{"id", ""}}, false},
      {"own id", {{"id", node().id()}}, false},
  };
  // Records without an id, with an empty id, or with the node's own id are dropped without an
  // event.
  for (const auto& c : ignored) {
    auto copy = record;
    copy.properties = c.properties;
    node().handle_resolved(copy);
    EXPECT_EQ(count_events("mesh:peers"), 0u) << c.name;
  }
  auto no_address = record;
  no_address.addresses.clear();
  // A record with no address is dropped as well.
  node().handle_resolved(no_address);
  EXPECT_EQ(count_events("mesh:peers"), 0u);

  node().handle_resolved(record);
  EXPECT_EQ(count_events("mesh:peers"), 1u);
  node().handle_resolved(record);
  EXPECT_EQ(count_events("mesh:peers"), 2u) << "a record that changes nothing still emits";
  EXPECT_EQ(node().peer_links_for_testing().count("p5"), 1u);

  // Removing an unknown name emits nothing; removing a known one drops its entry and emits the
  // list.
  node().handle_removed("nobody._pexil._tcp.local.");
  EXPECT_EQ(count_events("mesh:peers"), 2u);
  node().handle_removed("p5._pexil._tcp.local.");
  EXPECT_EQ(count_events("mesh:peers"), 3u);
  EXPECT_TRUE(node().peer_links_for_testing().empty());
}

TEST_F(MeshNodeTest, PruningRemovesUnlinkedEntriesSeenSixteenSecondsAgo) {
  start();
  mdns::ResolvedService record;
  record.full_name = "p7._pexil._tcp.local.";
  record.port = 9;
  record.addresses = {mdns::IpAddress::v4({127, 0, 0, 1})};
  record.properties = {{"id", "p7"}};
  node().handle_resolved(record);
  // 15.9 s after the sighting the entry survives; at 16 s prune removes it and returns true, and
  // another prune with nothing to remove returns false.
  clock_->advance(15'900ms);
  EXPECT_FALSE(node().prune());
  clock_->advance(100ms);
  EXPECT_TRUE(node().prune());
  EXPECT_TRUE(node().peer_links_for_testing().empty());
  EXPECT_FALSE(node().prune());
}

TEST_F(MeshNodeTest, SixteenQuietPollsRestartTheSearchAndAnEventRestartsTheCount) {
  // A zero wait lets browse_loop run on this thread without anyone advancing the clock.
  env_.browse_wait = 0ms;
  auto node = std::make_shared<Mesh>(events_, "self", "ann", 1, env_);
  auto responder = std::make_shared<FakeResponder>();
  std::atomic<int> polls{0};
  responder->on_browse([&](FakeBrowseChannel& channel) {
    channel.on_poll([&, raw = &channel] {
      int n = ++polls;
      if (n == 10) {
        raw->push(mdns::SearchStarted{"_pexil._tcp.local."});
      }
      // Stopping from inside poll 60 ends browse_loop so that the call below returns.
      if (n == 60) {
        node->stop();
      }
    });
  });
  node->browse_loop(responder);
  // Polls 1-9 quiet, poll 10 an event, then 16 quiet polls (11-26) restart the search, and
  // the next restart comes after 16 more (27-42), then (43-58).
  EXPECT_EQ(responder->browses(), 4);
  // The four browses are the first search and its three restarts, which matches the three stops.
  EXPECT_EQ(responder->stops(), 3);
}

TEST_F(MeshNodeTest, AClosedChannelIsBrowsedAgainAtOnce) {
  // Nothing advances the clock here, so with an hour-long wait, any wait on the clock would stall
  // the loop.
  env_.browse_wait = 1h;
  auto node = std::make_shared<Mesh>(events_, "self", "ann", 1, env_);
  auto responder = std::make_shared<FakeResponder>();
  int channels = 0;
  int polls_of_closed = 0;
  responder->on_browse([&](FakeBrowseChannel& channel) {
    if (++channels == 1) {
      // This channel is closed before its first poll, so the loop must act on the close and not
      // count the poll as quiet.
      channel.close();
      channel.on_poll([&] { ++polls_of_closed; });
      return;
    }
    channel.push(mdns::SearchStarted{"_pexil._tcp.local."});
    channel.on_poll([&] { node->stop(); });
  });
  std::atomic<bool> ended{false};
  {
    // The clock never moves: a loop that waited on it would end only when this stops it.
    LoopThread loop(node, [&](Mesh& running) {
      running.browse_loop(responder);
      ended = true;
    });
    EXPECT_TRUE(eventually([&] { return ended.load(); })) << "the loop waited";
  }
  // Read once, not polled as if it were quiet: the search starts again at the first "closed".
  EXPECT_EQ(polls_of_closed, 1);
  EXPECT_EQ(responder->browses(), 2);
  // No time passed, so the second browse began without a wait.
  EXPECT_EQ(clock_->elapsed(), 0s);
}

TEST_F(MeshNodeTest, SearchesThatKeepEndingAreRetriedOncePerBrowsePeriod) {
  env_.browse_wait = 1h;
  auto node = std::make_shared<Mesh>(events_, "self", "ann", 1, env_);
  auto responder = std::make_shared<FakeResponder>();
  std::atomic<int> polls{0};
  responder->on_browse([&](FakeBrowseChannel& channel) {
    channel.close();
    // A loop that spun would poll without end: stop it so that the test fails, not hangs.
    channel.on_poll([&] {
      if (++polls == 100) {
        node->stop();
      }
    });
  });
  LoopThread loop(node, [&](Mesh& running) { running.browse_loop(responder); });
  // The first end is browsed again at once; each later one waits a whole period first.
  for (int period = 1; period <= 3; ++period) {
    // Each wait ends one hour after the previous one, so the clock reads 1 h, 2 h and 3 h.
    EXPECT_EQ(clock_->advance_to_next_wake(), std::chrono::hours(period));
  }
  // The stop ends the fourth wait at once, an hour before its end.
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  loop.stop_and_join();
  EXPECT_EQ(clock_->elapsed(), 3h);
  // Five browses and five polls: the first search, one at once after its close, and one after each
  // of the three hours.
  EXPECT_EQ(polls.load(), 5);
  EXPECT_EQ(responder->browses(), 5);
}

TEST_F(MeshNodeTest, AnnounceLoopRepublishesThenWithdrawsAndShutsDown) {
  env_.announce_interval = 5s;
  auto node = std::make_shared<Mesh>(events_, "abc", "ann", 1, env_);
  // The channels are set before the loop starts, so the republished record's third property lists
  // them joined by commas.
  node->replace_chans({"n_a", "n_b"});
  auto responder = std::make_shared<FakeResponder>();
  LoopThread loop(node, [&](Mesh& running) { running.announce_loop(responder); });
  EXPECT_EQ(clock_->advance_to_next_wake(), 5s);
  EXPECT_EQ(clock_->advance_to_next_wake(), 10s);
  // The stop ends the third wait at once, and the record is withdrawn on the way out.
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  loop.stop_and_join();
  EXPECT_EQ(clock_->elapsed(), 10s);
  auto published = responder->registered();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].properties[2].value, "n_a,n_b");
  // The record is withdrawn under the full service name built from the id abc.
  EXPECT_EQ(responder->unregistered(), std::vector<std::string>{"abc._pexil._tcp.local."});
  EXPECT_TRUE(responder->shut_down());
}

TEST_F(MeshNodeTest, StopEndsTheLinksAndLeavesNoDescriptorBehind) {
  // Counting descriptors before start lets the test find any descriptor the node leaves open.
  const int before = open_descriptors();
  start();
  const std::uint16_t port = node().port();
  {
    RawPeer peer = linked_raw_peer("p1", "bob");
    mesh_stop(slot_);
    EXPECT_TRUE(peer.closed_by_other_side());
    // The link thread that knew its peer emits the (now empty) list once.
    EXPECT_EQ(wait_event("mesh:peers", 2).payload, nlohmann::json::array());
  }
  // The stop ends the accept thread at once: the listener no longer takes connections.
  EXPECT_FALSE(net::connect_tcp(testing::loopback(port), 3s).ok());
  // Descriptors close as the node's threads end, so the count is polled for up to about two
  // seconds (200 times 10 ms).
  for (int i = 0; i < 200 && open_descriptors() > before; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(MeshNodeTest, StopEndsEveryConnectionGreetedOrNotStoredOrNotAndTheirThreads) {
  // Only the stop may end these connections: the greeting deadline lies far beyond the test.
  env_.greeting_timeout = 1h;
  const int descriptors_before = open_descriptors();
  // The thread names mesh-link and mesh-dial let the test check that every link and dial thread
  // ended.
  const auto links_before = threads_named("mesh-link");
  const auto dials_before = threads_named("mesh-dial");
  start();
  auto listener = net::listen_tcp(testing::loopback(0), 4);
  ASSERT_TRUE(listener.ok());
  std::vector<RawPeer> peers;
  // Greeted and stored as the link of its entry.
  peers.push_back(linked_raw_peer("p1", "bob"));
  // Greeted as the same id: it refreshes the entry but is not stored.
  peers.push_back(RawPeer::connect_to(node().port()));
  ASSERT_TRUE(peers.back().read_line().has_value());
  peers.back().send(hi_line("p1", "bob"));
  wait_event("mesh:peers", 2);
  // Accepted, never greeting.
  peers.push_back(RawPeer::connect_to(node().port()));
  ASSERT_TRUE(peers.back().read_line().has_value());
  // Dialled, never greeting.
  node().dial("p9", testing::loopback(*net::local_port(*listener)));
  auto dialled = testing::accept_within(*listener, kLimit);
  ASSERT_TRUE(dialled.has_value());
  ASSERT_TRUE(dialled->read_line().has_value());
  peers.push_back(std::move(*dialled));
  // Closing the listener leaves the dialled connection open, so only the node can end it.
  listener->reset();

  mesh_stop(slot_);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    EXPECT_TRUE(peers[i].closed_by_other_side()) << "connection " << i;
  }
  EXPECT_TRUE(eventually([&] {
    return threads_named("mesh-link") == links_before && threads_named("mesh-dial") == dials_before;
  }));
  // Clearing the peers closes the test's own ends, so the count holds only what the node left
  // behind.
  peers.clear();
  EXPECT_TRUE(eventually([&] { return open_descriptors() == descriptors_before; }))
      << open_descriptors() - descriptors_before << " descriptors left behind";
}

}  // namespace
}  // namespace pexil::mesh
