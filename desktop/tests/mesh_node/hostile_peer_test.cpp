// A node against scripted peers that try to make it hold on to its resources: one
// connection greeting under many ids, a peer that reads a trickle, idle connections that
// never greet, a flood of ids, a flood of dials, one host's flood of connections, and a full
// descriptor table.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "child_process.hpp"
#include "node_fixture.hpp"

namespace pexil::mesh {
namespace {

using testing::accept_within;
using testing::loopback;

// A raw peer that greets under `count` ids: the prefix, then 001 and on.
RawPeer greet_under_many_ids(std::uint16_t port, const std::string& prefix, std::size_t count) {
  RawPeer peer = RawPeer::connect_to(port);
  EXPECT_TRUE(peer.read_line().has_value());  // the node's greeting
  for (std::size_t i = 1; i <= count; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%03zu", i);
    peer.send(hi_line(prefix + number, "mallory"));
  }
  return peer;
}

mdns::ResolvedService record_of(const std::string& id, std::uint16_t port,
                                const mdns::IpAddress& address = mdns::IpAddress::v4({127, 0, 0,
                                                                                      1})) {
  mdns::ResolvedService record;
  record.full_name = id + "._pexil._tcp.local.";
  record.port = port;
  record.addresses = {address};
  record.properties = {{"id", id}};
  return record;
}

std::size_t linked_count(Mesh& node) {
  std::size_t linked = 0;
  for (const auto& [id, has_link] : node.peer_links_for_testing()) {
    linked += has_link;
  }
  return linked;
}

TEST_F(MeshNodeTest, AConnectionUnderManyIdsHoldsOneDescriptorAndItsEndClearsThemAll) {
  start();
  const int before = open_descriptors();
  constexpr int kIds = static_cast<int>(kMaxIdsPerConnection);
  {
    RawPeer peer = RawPeer::connect_to(node().port());
    ASSERT_TRUE(peer.read_line().has_value());
    for (int i = 1; i <= kIds; ++i) {
      peer.send(hi_line("q" + std::to_string(i), "mallory"));
    }
    wait_event("mesh:peers", kIds);
    EXPECT_EQ(linked_count(node()), static_cast<std::size_t>(kIds));
    EXPECT_EQ(open_descriptors(), before + 2) << "the peer's socket and the node's one handle";
  }
  EXPECT_EQ(wait_event("mesh:peers", kIds + 1).payload, nlohmann::json::array());
  EXPECT_TRUE(eventually([&] { return open_descriptors() == before; }))
      << open_descriptors() - before << " descriptors left behind";
  EXPECT_EQ(count_events("mesh:peers"), static_cast<std::size_t>(kIds + 1)) << "one list";
  EXPECT_EQ(node().peer_links_for_testing().size(), static_cast<std::size_t>(kIds));
  EXPECT_EQ(linked_count(node()), 0u);
}

TEST_F(MeshNodeTest, ASendToTrickleReadersUnderManyIdsAnswersWithinTheWriteBound) {
  env_.link_write_timeout = MeshEnvironment::system().link_write_timeout;
  start();
  RawPeer good = linked_raw_peer("p0", "bob");
  // Two connections that read a trickle, each greeting under as many ids as it may.
  constexpr std::size_t kIds = kMaxIdsPerConnection;
  std::vector<RawPeer> trickles;
  trickles.push_back(greet_under_many_ids(node().port(), "q", kIds));
  trickles.push_back(greet_under_many_ids(node().port(), "r", kIds));
  wait_event("mesh:peers", 1 + 2 * kIds);

  std::atomic<bool> answered{false};
  std::vector<std::thread> slow_readers;
  for (auto& trickle : trickles) {
    slow_readers.emplace_back([&answered, socket = trickle.socket().get()] {
      char chunk[512];
      while (!answered && ::read(socket, chunk, sizeof chunk) > 0) {
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  std::optional<std::string> good_line;
  std::thread good_reader([&] { good_line = good.read_long_line(); });

  const auto started = std::chrono::steady_clock::now();
  auto sent = mesh_send(slot_, "n_a", std::string(16 * 1024 * 1024, 'x'), "", "");
  const auto took = std::chrono::steady_clock::now() - started;
  answered = true;
  for (auto& reader : slow_readers) {
    reader.join();
  }
  good_reader.join();
  ASSERT_TRUE(sent.ok());
  // Each connection's write ends by the 5 s bound, side by side, and the other ids of a
  // connection fail with it (before: 5 s for each call of each id, without end while a
  // trickle went on).
  EXPECT_LT(took, 9s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  EXPECT_TRUE(good_line == R"({"t":"msg","d":)" + compact_json(*sent) + "}");
  for (auto& trickle : trickles) {
    EXPECT_TRUE(trickle.closed_by_other_side());
  }
  EXPECT_TRUE(eventually([&] { return linked_count(node()) == 1; }));
  EXPECT_EQ(mesh_peers(slot_), (std::vector<PeerView>{{"p0", "bob", {}}}));
}

TEST_F(MeshNodeTest, IdleConnectionsAreBoundedAndEndAtTheGreetingDeadlineWhileANodeLinks) {
  const std::string id = start("ann");
  // From as many hosts as the whole bound needs, each holding its own share.
  std::vector<RawPeer> idle;
  for (std::size_t i = 0; i < kMaxUngreetedLinks; ++i) {
    const std::uint8_t host[4] = {127, 0, 1,
                                  static_cast<std::uint8_t>(1 + i / kMaxUngreetedPerAddress)};
    idle.push_back(RawPeer::connect_from(host, node().port()));
    ASSERT_TRUE(idle.back().read_line().has_value()) << i;
  }
  const std::uint8_t another_host[4] = {127, 0, 2, 1};
  RawPeer one_more = RawPeer::connect_from(another_host, node().port());
  EXPECT_TRUE(one_more.closed_by_other_side()) << "closed at once, unanswered";

  // A real node still links (the node dials it) and both exchange messages meanwhile.
  OtherNode bob(other_environment(), "bob");
  auto bob_record = record_of(bob.id, bob.slot.node->port());
  bob_record.properties.push_back({"nick", "bob"});
  node().handle_resolved(bob_record);
  ASSERT_TRUE(eventually([&] { return lists(slot_, bob.id) && lists(bob.slot, id); }));
  auto to_bob = mesh_send(slot_, "n_a", "hello bob", "", "");
  ASSERT_TRUE(to_bob.ok());
  ASSERT_TRUE(bob.events->wait_until(
      [](const auto& events) {
        return std::ranges::any_of(events, [](const auto& e) { return e.event == "mesh:msg"; });
      },
      kLimit));
  EXPECT_EQ(bob.events->events_named("mesh:msg").front().payload, nlohmann::json(*to_bob));
  auto to_ann = mesh_send(bob.slot, "n_a", "hello ann", "", "");
  ASSERT_TRUE(to_ann.ok());
  EXPECT_EQ(wait_event("mesh:msg").payload, nlohmann::json(*to_ann));

  // No greeting within the deadline: each idle connection is closed, and new ones are
  // answered again.
  for (auto& peer : idle) {
    ASSERT_TRUE(net::set_receive_timeout(peer.socket(), kGreetingDeadline + kLimit).ok());
    EXPECT_TRUE(peer.closed_by_other_side());
  }
  RawPeer later = RawPeer::connect_to(node().port());
  EXPECT_TRUE(later.read_line().has_value());
}

// The sender of discovery records number `host` (a documentation address: only data here).
mdns::IpAddress source(std::size_t host) {
  return mdns::IpAddress::v4({192, 0, 2, static_cast<std::uint8_t>(host)});
}

TEST_F(MeshNodeTest, AFullTableGivesTheOldestEntryWithoutALinkToANewId) {
  start();
  auto closed = net::listen_tcp(loopback(0), 1);
  const std::uint16_t nobody = *net::local_port(*closed);
  closed->reset();
  // Discovery fills the table from as many hosts as it takes, one second apart, so that
  // "d0" was seen longest ago (the dials to a closed port are refused).
  for (std::size_t i = 0; i < kMaxPeers; ++i) {
    node().handle_resolved(record_of("d" + std::to_string(i), nobody),
                           source(1 + i / kMaxPeersPerHost));
    clock_->advance(1s);
  }
  ASSERT_EQ(node().peer_links_for_testing().size(), kMaxPeers);

  // A greeting from a new host and a record from a new host each take the oldest place.
  RawPeer peer = linked_raw_peer("p-new", "bob");
  node().handle_resolved(record_of("d-new", nobody), source(200));
  const auto table = node().peer_links_for_testing();
  EXPECT_EQ(table.size(), kMaxPeers);
  EXPECT_FALSE(table.contains("d0"));
  EXPECT_FALSE(table.contains("d1"));
  EXPECT_TRUE(table.contains("d2"));
  EXPECT_EQ(table.at("p-new"), true);
  EXPECT_TRUE(table.contains("d-new"));
  EXPECT_TRUE(lists(slot_, "p-new"));
}

TEST_F(MeshNodeTest, ATableOfLinkedEntriesRefusesNewIdsAndAGreetingBeyondEndsItsLink) {
  start();
  // Every place linked: as many hosts as the table takes, each greeting under its share of
  // ids on as few connections as the bound per connection allows.
  std::vector<RawPeer> peers;
  for (std::size_t host = 0; host < kMaxPeers / kMaxPeersPerHost; ++host) {
    const std::uint8_t address[4] = {127, 0, 4, static_cast<std::uint8_t>(1 + host)};
    for (std::size_t ids = 0; ids < kMaxPeersPerHost; ids += kMaxIdsPerConnection) {
      peers.push_back(RawPeer::connect_from(address, node().port()));
      ASSERT_TRUE(peers.back().read_line().has_value());
      for (std::size_t i = ids; i < ids + kMaxIdsPerConnection; ++i) {
        peers.back().send(hi_line(std::to_string(host) + "-" + std::to_string(i), "bob"));
      }
      // Greeted before the next one comes, so that none waits among those that have not.
      const std::size_t linked = host * kMaxPeersPerHost + ids + kMaxIdsPerConnection;
      ASSERT_TRUE(eventually([&] { return linked_count(node()) == linked; }));
    }
  }

  node().handle_resolved(record_of("d-over", node().port()), source(1));
  RawPeer late = RawPeer::connect_to(node().port());
  ASSERT_TRUE(late.read_line().has_value());
  late.send(hi_line("p-over", "eve"));
  EXPECT_TRUE(late.closed_by_other_side());
  const auto table = node().peer_links_for_testing();
  EXPECT_EQ(table.size(), kMaxPeers);
  EXPECT_FALSE(table.contains("d-over"));
  EXPECT_FALSE(table.contains("p-over"));
  EXPECT_EQ(linked_count(node()), kMaxPeers);
}

TEST_F(MeshNodeTest, OneHostsNewIdsTakeOnlyItsOwnShareOfTheTable) {
  start();
  auto closed = net::listen_tcp(loopback(0), 1);
  const std::uint16_t nobody = *net::local_port(*closed);
  closed->reset();
  // Another host's entry, seen before any of the flooding host's.
  node().handle_resolved(record_of("other", nobody), source(1));
  clock_->advance(1s);
  for (std::size_t i = 0; i < kMaxPeersPerHost + 3; ++i) {
    node().handle_resolved(record_of("f" + std::to_string(i), nobody), source(2));
    clock_->advance(1s);
  }
  auto table = node().peer_links_for_testing();
  EXPECT_EQ(table.size(), 1 + kMaxPeersPerHost);
  EXPECT_TRUE(table.contains("other"));
  EXPECT_FALSE(table.contains("f2"));
  EXPECT_TRUE(table.contains("f3"));

  // Greetings from one address: its share of ids linked, then one more ends its connection.
  const std::uint8_t address[4] = {127, 0, 1, 5};
  std::vector<RawPeer> peers;
  for (std::size_t ids = 0; ids < kMaxPeersPerHost; ids += kMaxIdsPerConnection) {
    peers.push_back(RawPeer::connect_from(address, node().port()));
    ASSERT_TRUE(peers.back().read_line().has_value());
    for (std::size_t i = ids; i < ids + kMaxIdsPerConnection; ++i) {
      peers.back().send(hi_line("g" + std::to_string(i), "mallory"));
    }
  }
  ASSERT_TRUE(eventually([&] { return linked_count(node()) == kMaxPeersPerHost; }));
  RawPeer one_more = RawPeer::connect_from(address, node().port());
  ASSERT_TRUE(one_more.read_line().has_value());
  one_more.send(hi_line("g-over", "mallory"));
  EXPECT_TRUE(one_more.closed_by_other_side());
  table = node().peer_links_for_testing();
  EXPECT_FALSE(table.contains("g-over"));
  EXPECT_TRUE(table.contains("other"));
  EXPECT_EQ(table.size(), 1 + 2 * kMaxPeersPerHost);
}

TEST_F(MeshNodeTest, DialsInFlightAreBoundedAndAGreetingFreesAPlace) {
  start();
  // Listening on every loopback address, so that the dials go to several hosts, none of
  // them over its own share.
  auto listener = net::listen_tcp(net::SocketAddress::unspecified_v4(), 128);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = *net::local_port(*listener);
  const auto host = [](std::size_t i) {
    return mdns::IpAddress::v4({127, 0, 3, static_cast<std::uint8_t>(1 + i % 8)});
  };
  for (std::size_t i = 0; i < kMaxDialsInFlight + 8; ++i) {
    node().handle_resolved(record_of("d" + std::to_string(i), port, host(i)));
  }
  std::vector<RawPeer> dialled;
  for (std::size_t i = 0; i < kMaxDialsInFlight; ++i) {
    auto peer = accept_within(*listener, kLimit);
    ASSERT_TRUE(peer.has_value()) << i;
    ASSERT_TRUE(peer->read_line().has_value()) << i;
    dialled.push_back(std::move(*peer));
  }
  EXPECT_FALSE(accept_within(*listener, 500ms).has_value()) << "a dial beyond the bound";

  // Once one of them greets, its place is free for the next resolution.
  dialled.front().send(hi_line("g1", "bob"));
  wait_event("mesh:peers", kMaxDialsInFlight + 8 + 1);
  node().handle_resolved(record_of("d-next", port, host(0)));
  EXPECT_TRUE(accept_within(*listener, kLimit).has_value());
}

// How many of the connections are still held by the node.
std::size_t held(std::vector<RawPeer>& peers) {
  return static_cast<std::size_t>(
      std::ranges::count_if(peers, [](RawPeer& peer) { return peer.still_open(); }));
}

// Ann and bob, two real nodes, exchange a message each way.
void expect_messages_both_ways(Slot& ann_slot, RecordingEvents& ann_events, OtherNode& bob) {
  auto to_bob = mesh_send(ann_slot, "n_a", "hello bob", "", "");
  ASSERT_TRUE(to_bob.ok());
  ASSERT_TRUE(bob.events->wait_until(
      [&](const auto& events) {
        return std::ranges::any_of(events, [&](const auto& e) {
          return e.event == "mesh:msg" && e.payload["id"] == to_bob->id;
        });
      },
      kLimit));
  auto to_ann = mesh_send(bob.slot, "n_a", "hello ann", "", "");
  ASSERT_TRUE(to_ann.ok());
  EXPECT_TRUE(ann_events.wait_until(
      [&](const auto& events) {
        return std::ranges::any_of(events, [&](const auto& e) {
          return e.event == "mesh:msg" && e.payload["id"] == to_ann->id;
        });
      },
      kLimit));
}

TEST_F(MeshNodeTest, AConnectionGreetingAsSeveralIdsReadsEachBroadcastOnce) {
  start("ann");
  RawPeer peer = greet_under_many_ids(node().port(), "q", kMaxIdsPerConnection);
  wait_event("mesh:peers", kMaxIdsPerConnection);
  auto first = mesh_send(slot_, "n_a", "one", "", "");
  auto second = mesh_send(slot_, "n_a", "two", "", "");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(peer.read_line(), R"({"t":"msg","d":)" + compact_json(*first) + "}");
  EXPECT_EQ(peer.read_line(), R"({"t":"msg","d":)" + compact_json(*second) + "}")
      << "the first message came again";
}

TEST_F(MeshNodeTest, AConnectionGreetingAsTooManyIdsEndsWhileARealNodeLinksAndTalks) {
  const std::string id = start("ann");
  RawPeer mallory = greet_under_many_ids(node().port(), "q", 1024);
  // Ended while it still sends: its end may come as a reset.
  EXPECT_TRUE(eventually([&] { return !mallory.still_open(); }));
  // The ids within the bound made their entries; none beyond, and none keeps a link.
  EXPECT_TRUE(eventually([&] { return linked_count(node()) == 0; }));
  EXPECT_EQ(node().peer_links_for_testing().size(), kMaxIdsPerConnection);

  OtherNode bob(other_environment(), "bob");
  node().handle_resolved(record_of(bob.id, bob.slot.node->port()));
  ASSERT_TRUE(eventually([&] { return lists(slot_, bob.id) && lists(bob.slot, id); }));
  expect_messages_both_ways(slot_, *events_, bob);
}

TEST_F(MeshNodeTest, OneAddressHoldsOnlyItsShareOfConnectionsWhileARealNodeLinksAndTalks) {
  env_.greeting_timeout = 1h;  // only the bounds close the silent connections
  const std::string id = start("ann");
  // One host greets on 600 connections, each as an id of its own; another opens 100 and
  // never greets.
  const std::uint8_t greeting_host[4] = {127, 0, 1, 5};
  const std::uint8_t silent_host[4] = {127, 0, 1, 6};
  std::vector<RawPeer> greeting;
  for (int i = 0; i < 600; ++i) {
    greeting.push_back(RawPeer::connect_from(greeting_host, node().port()));
    greeting.back().send(hi_line("m" + std::to_string(i), "mallory"));
  }
  std::vector<RawPeer> silent;
  for (int i = 0; i < 100; ++i) {
    silent.push_back(RawPeer::connect_from(silent_host, node().port()));
  }

  OtherNode bob(other_environment(), "bob");
  auto bob_record = record_of(bob.id, bob.slot.node->port());
  node().handle_resolved(bob_record);
  ASSERT_TRUE(eventually([&] { return lists(slot_, bob.id) && lists(bob.slot, id); }));
  expect_messages_both_ways(slot_, *events_, bob);

  // Every connection beyond a host's share was closed at once.
  EXPECT_TRUE(eventually([&] { return held(greeting) <= kMaxLinksPerAddress; }))
      << held(greeting) << " greeting connections held";
  EXPECT_TRUE(eventually([&] { return held(silent) <= kMaxUngreetedPerAddress; }))
      << held(silent) << " silent connections held";
  EXPECT_EQ(held(greeting), kMaxLinksPerAddress);
  EXPECT_EQ(held(silent), kMaxUngreetedPerAddress);
}

// The accept loop with a full descriptor table runs in a child process of its own (this
// program again, selecting this test), whose descriptor limit it can lower.
constexpr const char* kChildPipes = "PEXIL_TEST_FULL_TABLE_PIPES";
// How long the child may take to end once the parent closes its end of the commands.
constexpr std::chrono::seconds kChildEndLimit{30};
// How long the child waits for its accept loop to meet the parent's waiting connection.
constexpr std::chrono::seconds kMeetingLimit{20};

// The whole of a file read again from its start through a descriptor opened beforehand: with
// the table full, nothing can be opened anew.
std::string read_again(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got;
       (got = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

// The connections that the system has completed and queued on the socket listening on
// `port`, from the namespace's TCP table (/proc/net/tcp): for a listening socket the "rx"
// count is the length of its accept queue.
std::optional<unsigned long> accept_queue_length(int tcp_table, std::uint16_t port) {
  std::istringstream lines(read_again(tcp_table));
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    if (!(fields >> slot >> local >> remote >> state >> queues) || state != "0A") {
      continue;  // 0A: listening
    }
    if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) == port) {
      return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
  }
  return std::nullopt;
}

// How many times a thread has gone to sleep of its own accord, from its status file.
long voluntary_sleeps(int thread_status) {
  constexpr std::string_view kKey = "voluntary_ctxt_switches:";
  std::istringstream lines(read_again(thread_status));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(kKey)) {
      return std::stol(line.substr(kKey.size()));
    }
  }
  return -1;
}

// Whether, within the limit, the accept loop meets a connection it cannot take: the
// connection lies in the listener's queue, and afterwards the loop's thread has slept anew
// (so it has woken and called accept since) with the connection still queued.
bool accept_loop_meets_waiting_connection(int tcp_table, int loop_status, std::uint16_t port) {
  const auto limit = std::chrono::steady_clock::now() + kMeetingLimit;
  const auto queued = [&] { return accept_queue_length(tcp_table, port) == 1u; };
  while (!queued()) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  const long sleeps = voluntary_sleeps(loop_status);
  while (voluntary_sleeps(loop_status) <= sleeps) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return queued();
}

// In the child: runs a node's accept loop and reports its port; once the parent's first
// connection has been served, fills the descriptor table and says so; once the accept loop
// has met the parent's next connection, which it has no descriptor to take, reports the CPU
// time of the whole process over two seconds, and frees the table. Only the accept loop and
// the links run, so that the time is theirs.
[[noreturn]] void run_full_table_child(int commands, int reports) {
  auto listener = net::listen_tcp(loopback(0), 16);
  if (!listener) {
    std::_Exit(2);
  }
  const std::uint16_t port = *net::local_port(*listener);
  auto node = std::make_shared<Mesh>(std::make_shared<RecordingEvents>(), "self", "ann", port,
                                     MeshEnvironment::system());
  auto shared_listener = std::make_shared<net::Fd>(std::move(*listener));
  std::promise<pid_t> loop_thread;
  std::thread([node, shared_listener, &loop_thread] {
    loop_thread.set_value(::gettid());
    node->accept_loop(std::move(*shared_listener));
  }).detach();
  // Opened while descriptors are still free.
  const Fd tcp_table(::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC));
  const Fd loop_status(::open(
      ("/proc/self/task/" + std::to_string(loop_thread.get_future().get()) + "/status").c_str(),
      O_RDONLY | O_CLOEXEC));
  char byte = 0;
  if (!tcp_table.valid() || !loop_status.valid() ||
      ::write(reports, &port, sizeof port) != sizeof port || ::read(commands, &byte, 1) != 1) {
    std::_Exit(3);
  }
  rlimit usual{};
  getrlimit(RLIMIT_NOFILE, &usual);
  const rlimit low{256, usual.rlim_max};
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) {
    std::_Exit(4);
  }
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
    fillers.push_back(fd);
  }
  if (::write(reports, "f", 1) != 1 || ::read(commands, &byte, 1) != 1) {
    std::_Exit(5);
  }
  if (!accept_loop_meets_waiting_connection(tcp_table.get(), loop_status.get(), port)) {
    std::_Exit(7);
  }
  const auto cpu = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  const auto cpu_before = cpu();
  std::this_thread::sleep_for(2s);
  const std::int64_t cpu_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(cpu() - cpu_before).count();
  setrlimit(RLIMIT_NOFILE, &usual);
  for (int fd : fillers) {
    ::close(fd);
  }
  if (::write(reports, &cpu_ms, sizeof cpu_ms) != sizeof cpu_ms) {
    std::_Exit(6);
  }
  (void)::read(commands, &byte, 1);  // until the parent closes its end
  std::_Exit(0);
}

TEST(MeshAcceptLoop, BacksOffInsteadOfSpinningWhileTheDescriptorTableIsFull) {
  if (const char* pipes = std::getenv(kChildPipes)) {
    int commands = -1;
    int reports = -1;
    std::sscanf(pipes, "%d,%d", &commands, &reports);
    run_full_table_child(commands, reports);
  }
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  // Only the child's ends go over to it: its end of the commands sees the parent close.
  ASSERT_EQ(::fcntl(to_child[0], F_SETFD, 0), 0);
  ASSERT_EQ(::fcntl(from_child[1], F_SETFD, 0), 0);
  Fd command_end(to_child[1]);
  Fd report_end(from_child[0]);
  // The child's own test report would only repeat this one's name.
  pexil::testing::ChildOptions options;
  options.environment[kChildPipes] =
      std::to_string(to_child[0]) + "," + std::to_string(from_child[1]);
  options.output = pexil::testing::ChildOptions::Stream::kNull;
  pexil::testing::ChildProcess child({"/proc/self/exe", "--gtest_filter=MeshAcceptLoop.*"},
                                     options);
  ASSERT_TRUE(child.started());
  ::close(to_child[0]);
  ::close(from_child[1]);

  std::uint16_t port = 0;
  ASSERT_EQ(::read(report_end.get(), &port, sizeof port), static_cast<ssize_t>(sizeof port));
  // Served before the table fills, so that the sanitizers' type checks have seen every type
  // of a link by the time they have no descriptor left to look with.
  RawPeer before_full = RawPeer::connect_to(port);
  ASSERT_TRUE(before_full.read_line().has_value());
  char byte = 0;
  ASSERT_EQ(::write(command_end.get(), "w", 1), 1);
  ASSERT_EQ(::read(report_end.get(), &byte, 1), 1);
  // A blocked accept holds the descriptor it hands out, reserved before it waited: the
  // first connection takes it. The next one is completed by the system and queued, but the
  // child has no descriptor to accept it with.
  RawPeer reserved = RawPeer::connect_to(port);
  ASSERT_TRUE(reserved.read_line().has_value());
  RawPeer waiting = RawPeer::connect_to(port);
  ASSERT_EQ(::write(command_end.get(), "m", 1), 1);
  std::int64_t cpu_ms = -1;
  if (::read(report_end.get(), &cpu_ms, sizeof cpu_ms) != static_cast<ssize_t>(sizeof cpu_ms)) {
    FAIL() << "the child reported no CPU time and ended with "
           << child.wait(kChildEndLimit).value_or(-1)
           << " (7: its accept loop never met the waiting connection)";
  }
  ::testing::Test::RecordProperty("cpu_ms_over_2s_with_full_table", static_cast<int>(cpu_ms));
  // A loop that retried at once would burn most of a CPU over the two seconds.
  EXPECT_LT(cpu_ms, 500);
  // With descriptors free again, the waiting connection is accepted and greeted.
  EXPECT_TRUE(waiting.read_line().has_value());

  command_end.reset();
  EXPECT_EQ(child.wait(kChildEndLimit), 0);
}

}  // namespace
}  // namespace pexil::mesh
