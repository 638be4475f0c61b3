// Links against a scripted raw peer: what arrives before the greeting, greetings that change
// the remote id, several connections from one peer, the line bound, peer addresses, and
// broadcasts that fail for one of several peers.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <thread>

#include "mesh/line_reader.hpp"
#include "node_fixture.hpp"

namespace pexil::mesh {
namespace {

using testing::accept_within;
using testing::loopback;

const std::string kMsgLine =
    R"({"t":"msg","d":{"id":"n_1","chan":"n_a","nick":"x","body":"b","ts":"t"}})"
    "\n";

TEST_F(MeshNodeTest, FramesBeforeTheGreetingOnIncomingAndOutgoingLinks) {
  start();
  auto listener = net::listen_tcp(loopback(0), 4);
  ASSERT_TRUE(listener.ok());
  const struct {
    const char* direction;
    bool outgoing;
    // The foreign frame is emitted only where the remote id is known before "hi".
    bool foreign_emitted;
  } cases[] = {
      {"incoming", false, false},
      {"outgoing", true, true},
  };
  std::size_t messages = 0;
  std::size_t frames = 0;
  for (const auto& c : cases) {
    std::optional<RawPeer> peer;
    if (c.outgoing) {
      node().dial("p-dialled", loopback(*net::local_port(*listener)));
      peer = accept_within(*listener, kLimit);
      ASSERT_TRUE(peer.has_value()) << c.direction;
    } else {
      peer = RawPeer::connect_to(node().port());
    }
    ASSERT_TRUE(peer->read_line().has_value()) << c.direction;  // the node's greeting
    peer->send(R"({"t":"file.offer","d":{"n":1}})"
               "\n");
    peer->send(kMsgLine);
    wait_event("mesh:msg", ++messages);
    frames += c.foreign_emitted;
    EXPECT_EQ(count_events("mesh:frame"), frames) << c.direction;
    if (c.foreign_emitted) {
      EXPECT_EQ(
          events_->events_named("mesh:frame").back().payload,
          nlohmann::json::parse(R"({"from":"p-dialled","nick":"","t":"file.offer","d":{"n":1}})"));
    }
    EXPECT_EQ(count_events("mesh:peers"), 0u) << "no greeting yet: " << c.direction;
  }
}

TEST_F(MeshNodeTest, ASecondGreetingWithAnotherIdMovesTheRemoteIdAndTheEndClearsBoth) {
  start();
  RawPeer peer = linked_raw_peer("p1", "bob");
  peer.send(hi_line("p2", "cat"));
  auto both = wait_event("mesh:peers", 2);
  EXPECT_EQ(both.payload, nlohmann::json::parse(R"([{"id":"p1","nick":"bob","chans":[]},
                                                    {"id":"p2","nick":"cat","chans":[]}])"));

  peer.send(R"({"t":"ping","d":1})"
            "\n");
  EXPECT_EQ(wait_event("mesh:frame").payload["from"], "p2");

  // Both entries hold this one connection: its end clears both, with one list.
  peer.close();
  EXPECT_EQ(wait_event("mesh:peers", 3).payload, nlohmann::json::array());
  EXPECT_EQ(node().peer_links_for_testing(),
            (std::map<std::string, bool>{{"p1", false}, {"p2", false}}));
}

TEST_F(MeshNodeTest, ASecondConnectionFromALinkedPeerRefreshesItButTheFirstStaysTheLink) {
  start();
  RawPeer first = linked_raw_peer("p1", "bob");
  RawPeer second = RawPeer::connect_to(node().port());
  ASSERT_TRUE(second.read_line().has_value());
  second.send(hi_line("p1", "bobby", R"(["n_b"])"));
  EXPECT_EQ(wait_event("mesh:peers", 2).payload,
            nlohmann::json::parse(R"([{"id":"p1","nick":"bobby","chans":["n_b"]}])"));

  ASSERT_TRUE(mesh_send_to(slot_, "p1", "x", 1).ok());
  EXPECT_EQ(first.read_line(), R"({"d":1,"t":"x"})") << "the stored link is the first one";

  // The second connection ends: the stored link (the first connection) is cleared, though
  // the first connection stays open and still delivers.
  second.close();
  EXPECT_EQ(wait_event("mesh:peers", 3).payload, nlohmann::json::array());
  EXPECT_EQ(mesh_send_to(slot_, "p1", "x", 1).error(), "no link to that peer");
  first.send(kMsgLine);
  EXPECT_EQ(wait_event("mesh:msg").payload["id"], "n_1");
}

TEST_F(MeshNodeTest, LinesUpToTheBoundAreReadAndALongerOneEndsTheLink) {
  start();
  RawPeer peer = linked_raw_peer("p1", "bob");
  const std::string head = R"({"t":"pad","d":")";
  const std::string tail = "\"}";
  const std::string longest =
      head + std::string(kMaxLineBytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(longest.size(), kMaxLineBytes);
  peer.send(longest + "\r\n");
  EXPECT_EQ(wait_event("mesh:frame").payload["t"], "pad");

  peer.send(std::string(kMaxLineBytes + 2, 'y'));
  EXPECT_TRUE(peer.closed_by_other_side());
  EXPECT_EQ(wait_event("mesh:peers", 2).payload, nlohmann::json::array());
  EXPECT_EQ(node().peer_links_for_testing(), (std::map<std::string, bool>{{"p1", false}}));
}

TEST_F(MeshNodeTest, AnIncomingGreetingRecordsTheRemoteAddressButDiscoveryKeepsItsOwn) {
  start();
  // First met on an incoming connection: the connection's remote address.
  RawPeer stranger = linked_raw_peer("p1", "bob");
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(getsockname(stranger.socket().get(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  auto recorded = node().peer_address_for_testing("p1");
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->to_string(), "127.0.0.1:" + std::to_string(ntohs(local.sin_port)));

  // Known from discovery first: its address stays when the greeting comes.
  auto closed = net::listen_tcp(loopback(0), 1);
  const std::uint16_t listed_port = *net::local_port(*closed);
  closed->reset();
  mdns::ResolvedService record;
  record.full_name = "p5._pexil._tcp.local.";
  record.port = listed_port;
  record.addresses = {mdns::IpAddress::v4({127, 0, 0, 1})};
  record.properties = {{"id", "p5"}, {"nick", "eve"}};
  node().handle_resolved(record);
  RawPeer known = linked_raw_peer("p5", "eve");
  EXPECT_EQ(node().peer_address_for_testing("p5")->to_string(),
            "127.0.0.1:" + std::to_string(listed_port));
}

TEST_F(MeshNodeTest, AFailedBroadcastWriteToOneOfTwoPeersClearsItBeforeTheCommandAnswers) {
  // The program's own deadline: the reading peer takes 32 MiB within it even on a loaded
  // machine under a sanitizer, which a shorter one did not always allow.
  env_.link_write_timeout = MeshEnvironment::system().link_write_timeout;
  start("ann");
  RawPeer bob = linked_raw_peer("p1", "bob");
  RawPeer cat = linked_raw_peer("p2", "cat");  // never reads again
  const std::size_t lists_before = count_events("mesh:peers");

  const std::string big(32 * 1024 * 1024, 'x');
  std::optional<std::string> bob_line;
  std::thread reader([&] { bob_line = bob.read_long_line(); });
  auto sent = mesh_send(slot_, "n_a", big, "", "");
  const std::size_t lists_at_answer = count_events("mesh:peers");
  reader.join();
  ASSERT_TRUE(sent.ok());

  // The command's own list comes before its answer (the link thread of the cut-off peer may
  // add one more of its own).
  ASSERT_GT(lists_at_answer, lists_before);
  EXPECT_EQ(events_->events_named("mesh:peers")[lists_before].payload,
            nlohmann::json::parse(R"([{"id":"p1","nick":"bob","chans":[]}])"));
  EXPECT_TRUE(bob_line == R"({"t":"msg","d":)" + compact_json(*sent) + "}");
  EXPECT_EQ(mesh_peers(slot_), (std::vector<PeerView>{{"p1", "bob", {}}}));
}

TEST_F(MeshNodeTest, JoiningWithTheSameListWritesChansToEveryPeerAgain) {
  const std::string id = start();
  RawPeer bob = linked_raw_peer("p1", "bob");
  RawPeer cat = linked_raw_peer("p2", "cat");
  const std::string line = R"({"t":"chans","d":{"id":")" + id + R"(","chans":["n_a"]}})";
  for (int round = 0; round < 2; ++round) {
    mesh_join(slot_, {"n_a"});
    EXPECT_EQ(bob.read_line(), line) << round;
    EXPECT_EQ(cat.read_line(), line) << round;
  }
}

TEST_F(MeshNodeTest, TwoResolutionsOfAnUnlinkedPeerStartTwoDials) {
  start();
  auto listener = net::listen_tcp(loopback(0), 8);
  ASSERT_TRUE(listener.ok());
  mdns::ResolvedService record;
  record.full_name = "p8._pexil._tcp.local.";
  record.port = *net::local_port(*listener);
  record.addresses = {mdns::IpAddress::v4({127, 0, 0, 1})};
  record.properties = {{"id", "p8"}};
  node().handle_resolved(record);
  node().handle_resolved(record);
  auto first = accept_within(*listener, kLimit);
  auto second = accept_within(*listener, kLimit);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(first->read_line().has_value());
  EXPECT_TRUE(second->read_line().has_value());
}

TEST_F(MeshNodeTest, AResolvedRecordForALinkedPeerRefreshesItAndStartsNoDial) {
  start();
  RawPeer peer = linked_raw_peer("p1", "bob");
  auto listener = net::listen_tcp(loopback(0), 8);
  ASSERT_TRUE(listener.ok());
  mdns::ResolvedService record;
  record.full_name = "p1._pexil._tcp.local.";
  record.port = *net::local_port(*listener);
  record.addresses = {mdns::IpAddress::v4({127, 0, 0, 1})};
  record.properties = {{"id", "p1"}, {"nick", "robert"}};

  // A dial is a thread started before handle_resolved returns; none may appear.
  const auto threads_before = thread_ids();
  node().handle_resolved(record);
  EXPECT_TRUE(std::ranges::includes(threads_before, thread_ids())) << "a thread was started";
  EXPECT_EQ(wait_event("mesh:peers", 2).payload,
            nlohmann::json::parse(R"([{"id":"p1","nick":"robert","chans":[]}])"));

  // The same record for a peer without a link is dialled, at the same listener.
  record.properties = {{"id", "p3"}};
  node().handle_resolved(record);
  auto dialled = accept_within(*listener, kLimit);
  ASSERT_TRUE(dialled.has_value());
  dialled->send(R"({"t":"ping","d":0})"
                "\n");
  EXPECT_EQ(wait_event("mesh:frame").payload["from"], "p3");
}

TEST_F(MeshNodeTest, ADialThatGreetsAsAnotherIdIsNotRepeatedUntilTheNextPrune) {
  start();
  auto listener = net::listen_tcp(loopback(0), 8);
  ASSERT_TRUE(listener.ok());
  mdns::ResolvedService record;
  record.full_name = "p-named._pexil._tcp.local.";
  record.port = *net::local_port(*listener);
  record.addresses = {mdns::IpAddress::v4({127, 0, 0, 1})};
  record.properties = {{"id", "p-named"}};
  node().handle_resolved(record);
  auto dialled = accept_within(*listener, kLimit);
  ASSERT_TRUE(dialled.has_value());
  ASSERT_TRUE(dialled->read_line().has_value());
  dialled->send(hi_line("p-other", "bob"));
  ASSERT_TRUE(eventually([&] { return lists(slot_, "p-other"); }));

  // Neither the record again nor the redial cycle dials the named id.
  node().handle_resolved(record);
  node().redial();
  EXPECT_FALSE(accept_within(*listener, 500ms).has_value()) << "dialled again";

  // After the next prune the record is dialled again.
  node().prune();
  node().handle_resolved(record);
  EXPECT_TRUE(accept_within(*listener, kLimit).has_value());
}

TEST_F(MeshNodeTest, APeersNicknameAndChannelsAreKeptWithinTheirBounds) {
  // Two-byte characters after one byte: the nickname's bound falls inside a character.
  std::string long_nick = "a";
  while (long_nick.size() < 4096) {
    long_nick += "\u00e9";
  }
  const std::string fitting_nick(kMaxNickBytes, 'n');
  // Every tenth name is one byte too long and is left out; of the rest, the first stay while
  // they are at most 64 and their names together fit the list's bound.
  std::vector<std::string> many_chans;
  std::vector<std::string> kept_chans;
  std::size_t kept_bytes = 0;
  bool full = false;
  for (std::size_t i = 0; many_chans.size() < 200; ++i) {
    std::string chan = "n_" + std::to_string(i);
    if (i % 10 == 0) {
      chan.resize(kMaxChanBytes + 1, 'x');
    } else if (i % 10 == 1 || i % 10 == 2) {
      chan.resize(kMaxChanBytes, 'y');
    }
    if (chan.size() <= kMaxChanBytes && !full) {
      full = kept_chans.size() == kMaxChans || kept_bytes + chan.size() > kMaxChanListBytes;
      if (!full) {
        kept_bytes += chan.size();
        kept_chans.push_back(chan);
      }
    }
    many_chans.push_back(std::move(chan));
  }
  ASSERT_LT(kept_chans.size(), kMaxChans) << "the list's byte bound is what cuts it";
  // 'a' and 127 whole characters: 255 bytes.
  const std::string cut_nick = long_nick.substr(0, kMaxNickBytes - 1);
  const nlohmann::json chans_json = many_chans;

  start();
  const struct {
    const char* source;
    std::function<void(RawPeer&)> send;
    std::string nick;
  } cases[] = {
      {"greeting", [&](RawPeer& peer) { peer.send(hi_line("p1", long_nick, chans_json.dump())); },
       cut_nick},
      {"greeting that fits",
       [&](RawPeer& peer) { peer.send(hi_line("p1", fitting_nick, chans_json.dump())); },
       fitting_nick},
      {"chans frame",
       [&](RawPeer& peer) {
         peer.send(R"({"t":"chans","d":{"id":"p1","chans":)" + chans_json.dump() + "}}\n");
       },
       fitting_nick},
      {"discovery record",
       [&](RawPeer&) {
         mdns::ResolvedService record;
         record.full_name = "p1._pexil._tcp.local.";
         record.port = 1;
         record.addresses = {mdns::IpAddress::v4({127, 0, 0, 1})};
         std::string joined;
         for (const auto& chan : many_chans) {
           joined += chan + ",";
         }
         record.properties = {{"id", "p1"}, {"nick", long_nick}, {"chans", joined}};
         node().handle_resolved(record);
       },
       cut_nick},
  };
  RawPeer peer = linked_raw_peer("p1", "bob");
  std::size_t lists = count_events("mesh:peers");
  for (const auto& c : cases) {
    c.send(peer);
    const auto list = wait_event("mesh:peers", ++lists).payload;
    ASSERT_EQ(list.size(), 1u) << c.source;
    EXPECT_EQ(list[0]["nick"], c.nick) << c.source;
    EXPECT_EQ(list[0]["chans"], nlohmann::json(kept_chans)) << c.source;
  }
}

TEST_F(MeshNodeTest, AnIdOverItsBoundEndsTheGreetingAndLeavesTheRecordOut) {
  start();
  const std::string longest(kMaxIdBytes, 'a');
  const std::string over(kMaxIdBytes + 1, 'b');
  mdns::ResolvedService record;
  record.port = 1;
  record.addresses = {mdns::IpAddress::v4({127, 0, 0, 1})};
  for (const std::string& id : {longest, over}) {
    record.full_name = id + "._pexil._tcp.local.";
    record.properties = {{"id", id}};
    node().handle_resolved(record);
  }
  EXPECT_EQ(node().peer_links_for_testing(), (std::map<std::string, bool>{{longest, false}}));

  RawPeer peer = linked_raw_peer(longest, "bob");
  peer.send(hi_line(over, "eve"));
  EXPECT_TRUE(peer.closed_by_other_side());
  EXPECT_EQ(node().peer_links_for_testing().size(), 1u);
}

TEST_F(MeshNodeTest, AFailedOnePeerSendEndsTheConnectionForEveryIdItGreetedAs) {
  start();
  RawPeer peer = linked_raw_peer("p1", "bob");  // never reads
  peer.send(hi_line("p2", "cat"));
  wait_event("mesh:peers", 2);

  auto sent = mesh_send_to(slot_, "p1", "file.chunk", std::string(32 * 1024 * 1024, 'x'));
  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(std::regex_match(sent.error(), std::regex(".+ \\(os error [0-9]+\\)")))
      << sent.error();
  // The connection was shut down, not only given up by this entry: the peer sees its end,
  // and the link thread clears both entries with one list.
  EXPECT_TRUE(peer.closed_by_other_side());
  EXPECT_EQ(wait_event("mesh:peers", 3).payload, nlohmann::json::array());
  EXPECT_EQ(mesh_send_to(slot_, "p2", "x", 1).error(), "no link to that peer");
  EXPECT_EQ(node().peer_links_for_testing(),
            (std::map<std::string, bool>{{"p1", false}, {"p2", false}}));
}

TEST_F(MeshNodeTest, AOnePeerSendToAPeerThatStopsReadingFailsAndShutsTheCutLineDown) {
  start();
  RawPeer slow = linked_raw_peer("p1", "bob");  // never reads
  auto sent = mesh_send_to(slot_, "p1", "file.chunk", std::string(32 * 1024 * 1024, 'x'));
  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(std::regex_match(sent.error(), std::regex(".+ \\(os error [0-9]+\\)")))
      << sent.error();
  // Half a line went out, so the link was shut down: its thread ends and clears it.
  EXPECT_EQ(wait_event("mesh:peers", 2).payload, nlohmann::json::array());
  EXPECT_EQ(mesh_send_to(slot_, "p1", "x", 1).error(), "no link to that peer");
}

TEST_F(MeshNodeTest, SixteenQuietPollsRedialEveryPeerWithoutALink) {
  env_.browse_wait = 10ms;
  start();
  auto listener = net::listen_tcp(loopback(0), 8);
  ASSERT_TRUE(listener.ok());
  mdns::ResolvedService record;
  record.full_name = "p8._pexil._tcp.local.";
  record.port = *net::local_port(*listener);
  record.addresses = {mdns::IpAddress::v4({127, 0, 0, 1})};
  record.properties = {{"id", "p8"}};
  node().handle_resolved(record);
  auto resolved_dial = accept_within(*listener, kLimit);
  ASSERT_TRUE(resolved_dial.has_value());
  // No greeting comes back, so p8 stays without a link and the quiet count redials it.
  auto redialled = accept_within(*listener, kLimit);
  ASSERT_TRUE(redialled.has_value());
  EXPECT_GE(responder_->stops(), 1);
  EXPECT_GE(responder_->browses(), 2);
}

TEST_F(MeshNodeTest, WithoutSystemRandomnessNeitherANodeNorAMessageIdCanBeMade) {
  std::atomic<int> draws_left{0};
  env_.random = [&](std::span<std::uint8_t> out) -> Result<void> {
    if (draws_left-- <= 0) {
      return fail("no entropy");
    }
    std::fill(out.begin(), out.end(), 7);
    return {};
  };
  auto refused = mesh_start(slot_, events_, "ann", env_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no system randomness: no entropy");
  EXPECT_EQ(slot_.node, nullptr);

  draws_left = 1;  // the node id, and nothing after it
  EXPECT_EQ(start(), "070707070707");
  EXPECT_EQ(mesh_send(slot_, "n_a", "b", "", "").error(), "no system randomness: no entropy");
}

TEST_F(MeshNodeTest, TheAnnounceLoopPrunesAtSixteenSecondsAndEmitsOnlyWhenItRemoved) {
  env_.announce_interval = 100ms;
  auto node = std::make_shared<Mesh>(events_, "self", "ann", 1, env_);
  auto closed = net::listen_tcp(loopback(0), 1);
  mdns::ResolvedService record;
  record.full_name = "p7._pexil._tcp.local.";
  record.port = *net::local_port(*closed);
  record.addresses = {mdns::IpAddress::v4({127, 0, 0, 1})};
  record.properties = {{"id", "p7"}};
  closed->reset();
  node->handle_resolved(record);  // seen at 0 s; its dial is refused
  LoopThread loop(node,
                  [](Mesh& running) { running.announce_loop(std::make_shared<FakeResponder>()); });

  // The lists emitted by the end of each cycle, by the time of the cycle.
  std::map<Clock::duration, std::size_t> lists_after;
  for (;;) {
    const auto at = clock_->advance_to_next_wake();
    ASSERT_TRUE(at.has_value());
    ASSERT_TRUE(clock_->wait_for_sleepers(1));  // the cycle has ended
    lists_after[*at] = count_events("mesh:peers");
    if (*at >= 16'100ms) {
      break;
    }
  }
  // The sighting's list, then nothing until the 16 s cycle removes the entry and emits once.
  EXPECT_EQ(lists_after.at(100ms), 1u);
  EXPECT_EQ(lists_after.at(15'900ms), 1u);
  EXPECT_EQ(lists_after.at(16'000ms), 2u);
  EXPECT_EQ(lists_after.at(16'100ms), 2u);
  EXPECT_TRUE(node->peer_links_for_testing().empty());
}

}  // namespace
}  // namespace pexil::mesh
