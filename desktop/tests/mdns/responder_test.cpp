// Responders on the loopback of a private network namespace, talking real multicast DNS. The
// timing rules (announcements, pacing, expiry) are the engine's, tested on a manual clock in
// responder_engine_test.cpp.

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "event_wait.hpp"
#include "mdns/dns_message.hpp"
#include "mdns/multicast_socket.hpp"
#include "mdns/record_cache.hpp"
#include "mdns/responder.hpp"
#include "netns_guard.hpp"
#include "test_records.hpp"

namespace pexil::mdns {
namespace {

using testing::record;

using namespace std::chrono_literals;
using testing::wait_for_event;
using testing::wait_removed;
using testing::wait_resolved;

// Service type that every test registers and browses. A full instance name is the instance id, a
// dot, then this text.
constexpr const char* kType = "_pexil._tcp.local.";

// Builds one node's record. The id serves both as instance label and as host label under "local.",
// and the TXT keys come in the order id, nick, chans. The build result is unwrapped with value(),
// so the inputs must be ones build_service_record accepts.
ServiceRecord node_record(const std::string& id, const std::string& nick, const std::string& chans,
                          std::uint16_t port) {
  return build_service_record(kType, id, id + ".local.", port,
                              {{"id", id}, {"nick", nick}, {"chans", chans}})
      .value();
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void. A failed creation is recorded with its error text before value() is reached.
std::shared_ptr<Responder> make_responder() {
  auto responder = create_default();
  EXPECT_TRUE(responder.ok()) << responder.error();
  return responder.value();
}

// Opens a browse on kType. It uses EXPECT for the same reason as make_responder, since it also
// returns a value.
std::shared_ptr<BrowseChannel> browse(Responder& responder) {
  auto channel = responder.browse(kType);
  EXPECT_TRUE(channel.ok()) << channel.error();
  return channel.value();
}

// A bare socket on port 5353 that speaks DNS messages by hand, for what a responder would
// never send: short TTLs, queries on one chosen interface.
class RawPeer {
 public:
  // Defaults to IPv4. The IPv6 test passes IpFamily::kV6 to get a socket of the other family.
  explicit RawPeer(IpFamily family = IpFamily::kV4)
      : socket_(MulticastSocket::open(family).value()) {}

  // A fatal assertion here only returns from this helper, though the failure is still recorded for
  // the test.
  void join(unsigned index) { ASSERT_TRUE(socket_.join(index).ok()); }
  // Encodes the message and sends it to the multicast group out of the interface with this index.
  void send(const Message& message, unsigned index) {
    ASSERT_TRUE(socket_.send_multicast(encode_message(message).value(), index, std::nullopt).ok());
  }
  // The first parsed message for which `wanted` holds, within `limit`.
  std::optional<Message> receive(const std::function<bool(const Message&, unsigned)>& wanted,
                                 std::chrono::milliseconds limit) {
    // Each poll waits at most 50 ms, so the deadline is rechecked at least that often. A 500 ms
    // limit on a quiet socket gives about ten rounds.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd{socket_.fd(), POLLIN, 0};
      ::poll(&fd, 1, 50);
      // Drains every queued datagram. Unparseable ones and those `wanted` rejects are dropped, not
      // kept for a later call.
      while (auto datagram = socket_.receive()) {
        auto message = parse_message(datagram->bytes);
        if (message && wanted(*message, datagram->interface_index)) {
          return std::move(message).value();
        }
      }
    }
    // Nothing matched before the deadline.
    return std::nullopt;
  }

 private:
  // Bound to port 5353 by MulticastSocket::open, so it sees the same group traffic as the
  // responders.
  MulticastSocket socket_;
};

// Runs the private-namespace guard before each test, since the tests create veth pairs and bind
// port 5353.
class ResponderTest : public ::testing::Test {
 protected:
  void SetUp() override { PEXIL_REQUIRE_PRIVATE_NETNS(); }
};

// Both responders register and both browse, so each must resolve the other: discovery works in
// both directions.
TEST_F(ResponderTest, TwoRespondersFindAndResolveEachOther) {
  auto ann = make_responder();
  auto bob = make_responder();
  ASSERT_TRUE(ann->register_service(node_record("0a0b0c0d0e0f", "ann", "n_a,n_b", 4100)).ok());
  ASSERT_TRUE(bob->register_service(node_record("1a1b1c1d1e1f", "bob", "", 4200)).ok());
  auto bob_sees = browse(*bob);
  auto ann_sees = browse(*ann);

  // The first event on a new browse channel awaited here is SearchStarted, carrying the browsed
  // type.
  auto found = wait_for_event(
      *bob_sees, [](const BrowseEvent& e) { return std::holds_alternative<SearchStarted>(e); });
  ASSERT_TRUE(found);
  EXPECT_EQ(std::get<SearchStarted>(*found).service_type, kType);

  auto of_ann = wait_resolved(*bob_sees, "0a0b0c0d0e0f._pexil._tcp.local.");
  ASSERT_TRUE(of_ann);
  EXPECT_EQ(of_ann->port, 4100);
  EXPECT_EQ(of_ann->host_name, "0a0b0c0d0e0f.local.");
  EXPECT_EQ(txt_property(*of_ann, "id"), "0a0b0c0d0e0f");
  EXPECT_EQ(txt_property(*of_ann, "nick"), "ann");
  EXPECT_EQ(txt_property(*of_ann, "chans"), "n_a,n_b");
  // Loopback carries both families here: both addresses are published.
  std::vector<std::string> addresses;
  for (const auto& address : of_ann->addresses) {
    addresses.push_back(address.to_string());
  }
  // Vector equality makes the order part of the check: the IPv4 address comes before the IPv6 one.
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1", "::1"}));

  auto of_bob = wait_resolved(*ann_sees, "1a1b1c1d1e1f._pexil._tcp.local.");
  ASSERT_TRUE(of_bob);
  EXPECT_EQ(of_bob->port, 4200);
  // An empty TXT value reads as "", which is distinct from an absent key, read as nullopt in the
  // next check.
  EXPECT_EQ(txt_property(*of_bob, "chans"), "");
  EXPECT_EQ(txt_property(*of_bob, "missing"), std::nullopt);
}

TEST_F(ResponderTest, RegisteringAgainReplacesTheRecordAndAnnouncesItAgainEvenUnchanged) {
  auto ann = make_responder();
  auto bob = make_responder();
  const std::string full = "0a0b0c0d0e0f._pexil._tcp.local.";
  auto sees = browse(*bob);
  ASSERT_TRUE(ann->register_service(node_record("0a0b0c0d0e0f", "ann", "", 4100)).ok());
  ASSERT_TRUE(wait_resolved(*sees, full));

  // The same full name with a new nick and chans replaces the record. The predicate skips
  // resolutions that still carry the old nick.
  ASSERT_TRUE(ann->register_service(node_record("0a0b0c0d0e0f", "ann2", "n_c", 4100)).ok());
  auto changed = wait_resolved(
      *sees, full, [](const ResolvedService& s) { return txt_property(s, "nick") == "ann2"; });
  ASSERT_TRUE(changed);
  EXPECT_EQ(txt_property(*changed, "chans"), "n_c");

  // Drain what the two announcements of the change bring, then register unchanged: the
  // record goes out again, and a browser that holds it already has nothing new to report.
  while (sees->wait_next(1500ms).ok()) {
  }
  // The raw peer joins only after the drain, so what it receives comes from the unchanged
  // registration that follows.
  RawPeer peer;
  peer.join(if_nametoindex("lo"));
  ASSERT_TRUE(ann->register_service(node_record("0a0b0c0d0e0f", "ann2", "n_c", 4100)).ok());
  // Matches only a response whose answers hold a PTR pointing at this instance, which is the
  // announcement.
  auto announced = peer.receive(
      [&](const Message& message, unsigned) {
        return message.is_response() &&
               std::any_of(message.answers.begin(), message.answers.end(), [&](const auto& r) {
                 return r.type == rr::kPtr &&
                        name_to_text(std::get<PtrData>(r.data).target) == full;
               });
      },
      3s);
  EXPECT_TRUE(announced);
  // An unchanged record must not produce a new resolution within two seconds, even though it was
  // announced again.
  EXPECT_FALSE(wait_resolved(*sees, full, nullptr, 2s));
}

TEST_F(ResponderTest, UnregisterSendsAGoodbyeThatBrowsersReportAsRemoval) {
  auto ann = make_responder();
  auto bob = make_responder();
  const std::string full = "0a0b0c0d0e0f._pexil._tcp.local.";
  auto sees = browse(*bob);
  ASSERT_TRUE(ann->register_service(node_record("0a0b0c0d0e0f", "ann", "", 4100)).ok());
  ASSERT_TRUE(wait_resolved(*sees, full));

  // Unregistering returns a future. The five-second bound keeps a hang from blocking the test.
  auto done = ann->unregister_service(full);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(done.get().ok());
  auto removed = wait_for_event(
      *sees, [&](const BrowseEvent& e) { return std::holds_alternative<ServiceRemoved>(e); });
  ASSERT_TRUE(removed);
  EXPECT_EQ(std::get<ServiceRemoved>(*removed).full_name, full);
  EXPECT_EQ(std::get<ServiceRemoved>(*removed).service_type, kType);

  // The name is no longer registered, so a second unregister completes with an error.
  auto again = ann->unregister_service(full);
  ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(again.get().ok());
}

TEST_F(ResponderTest, ShutdownWithdrawsRecordsStopsSearchesAndRefusesLaterCalls) {
  auto ann = make_responder();
  auto bob = make_responder();
  const std::string full = "0a0b0c0d0e0f._pexil._tcp.local.";
  auto bob_sees = browse(*bob);
  auto ann_sees = browse(*ann);
  ASSERT_TRUE(ann->register_service(node_record("0a0b0c0d0e0f", "ann", "", 4100)).ok());
  ASSERT_TRUE(wait_resolved(*bob_sees, full));

  // Shutdown must send goodbyes for ann's records, so bob's browser reports the removal, and it
  // must end ann's own browse.
  auto done = ann->shutdown();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(done.get().ok());
  EXPECT_TRUE(wait_removed(*bob_sees, full));
  EXPECT_TRUE(wait_for_event(
      *ann_sees, [](const BrowseEvent& e) { return std::holds_alternative<SearchStopped>(e); }));
  // After SearchStopped the channel is closed, and every later wait returns this error text.
  EXPECT_EQ(ann_sees->wait_next(10ms).error(), "browse channel closed");

  // Each call after shutdown is refused, including a second shutdown.
  EXPECT_FALSE(ann->register_service(node_record("0a0b0c0d0e0f", "ann", "", 1)).ok());
  EXPECT_FALSE(ann->browse(kType).ok());
  EXPECT_FALSE(ann->shutdown().get().ok());
}

TEST_F(ResponderTest, WithdrawingWithoutAwaitingAndDroppingTheHandleStillSendsTheGoodbye) {
  auto ann = make_responder();
  auto bob = make_responder();
  const std::string full = "0a0b0c0d0e0f._pexil._tcp.local.";
  auto sees = browse(*bob);
  ASSERT_TRUE(ann->register_service(node_record("0a0b0c0d0e0f", "ann", "", 4100)).ok());
  ASSERT_TRUE(wait_resolved(*sees, full));
  // Both handles of a node let go, neither outcome awaited.
  auto second_handle = ann;
  // Both futures are dropped unawaited. The goodbye must still reach bob after both handles are
  // released.
  ann->unregister_service(full);
  ann->shutdown();
  ann.reset();
  second_handle.reset();
  EXPECT_TRUE(wait_removed(*sees, full));
}

TEST_F(ResponderTest, StopBrowseSendsSearchStoppedAndABrowseAgainFindsTheRecordAgain) {
  auto ann = make_responder();
  auto bob = make_responder();
  const std::string full = "0a0b0c0d0e0f._pexil._tcp.local.";
  ASSERT_TRUE(ann->register_service(node_record("0a0b0c0d0e0f", "ann", "", 4100)).ok());
  auto first = browse(*bob);
  ASSERT_TRUE(wait_resolved(*first, full));
  // Stopping the browse ends the first channel with SearchStopped. A second stop has no browse
  // left to end, so it fails.
  ASSERT_TRUE(bob->stop_browse(kType).ok());
  EXPECT_TRUE(wait_for_event(
      *first, [](const BrowseEvent& e) { return std::holds_alternative<SearchStopped>(e); }));
  EXPECT_FALSE(bob->stop_browse(kType).ok());

  auto second = browse(*bob);
  // A fresh browse after a stop must find the still-registered record again within three seconds.
  EXPECT_TRUE(wait_resolved(*second, full, nullptr, 3s));
}

TEST_F(ResponderTest, BrowseQueriesAskForMulticastAnswers) {
  RawPeer peer;
  const unsigned lo = if_nametoindex("lo");
  // The peer joins before the responder starts browsing, so it catches the first query.
  peer.join(lo);
  auto bob = make_responder();
  auto sees = browse(*bob);
  auto query = peer.receive(
      [](const Message& message, unsigned) {
        return !message.is_response() && !message.questions.empty() &&
               name_to_text(message.questions[0].name) == kType;
      },
      5s);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->questions[0].type, rr::kPtr);
  // The browse asks for a PTR with the unicast-response bit clear, so answers go to the group.
  EXPECT_FALSE(query->questions[0].unicast_response);
}

TEST_F(ResponderTest, AnInterfaceThatAppearsAfterStartIsServedWithItsOwnAddress) {
  auto ann = make_responder();
  // The responder already runs when the veth pair is created, so it must pick up the new
  // interfaces while running.
  ASSERT_TRUE(ann->register_service(node_record("0a0b0c0d0e0f", "ann", "", 4100)).ok());
  // Two ends of a veth pair: a query sent out of one arrives at the other, and the loop
  // copy of each answer comes back on the interface it was sent on.
  ASSERT_TRUE(testing::run_shell(
      "ip link add pxtveth0 type veth peer name pxtveth1 && "
      "ip link set pxtveth0 multicast on up && ip link set pxtveth1 multicast on up && "
      "ip addr add 10.77.0.1/24 dev pxtveth0 && ip addr add 10.77.0.2/24 dev pxtveth1"));
  // if_nametoindex returns 0 for an unknown name, which the next two checks reject.
  const unsigned first = if_nametoindex("pxtveth0");
  const unsigned second = if_nametoindex("pxtveth1");
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  RawPeer peer;
  peer.join(first);
  peer.join(second);
  Message query;
  query.questions.push_back(
      Question{name_from_text("0a0b0c0d0e0f.local.").value(), rr::kA, rr::kClassIn, false});
  auto own_address = [&](unsigned index) {
    return index == first ? std::array<std::uint8_t, 4>{10, 77, 0, 1}
                          : std::array<std::uint8_t, 4>{10, 77, 0, 2};
  };
  // Accepts only responses seen on one of the veth ends. The EXPECT inside flags any A answer
  // carrying the other end's address, even when a later answer matches.
  auto answered = [&](const Message& message, unsigned index) {
    if (!message.is_response() || (index != first && index != second)) {
      return false;
    }
    bool own = false;
    for (const auto& answer : message.answers) {
      if (answer.type == rr::kA) {
        const auto bytes = std::get<Ipv4Data>(answer.data).bytes;
        EXPECT_EQ(bytes, own_address(index)) << "answered with another interface's address";
        own = own || bytes == own_address(index);
      }
    }
    return own;
  };
  // The responder learns of the interfaces through netlink; ask until it answers there.
  std::optional<Message> response;
  // Up to 20 rounds of 500 ms give the responder about ten seconds to notice the interfaces.
  for (int attempt = 0; attempt < 20 && !response; ++attempt) {
    peer.send(query, second);
    response = peer.receive(answered, 500ms);
  }
  ASSERT_TRUE(response);
}

TEST_F(ResponderTest, AQueryOverIpv6IsAnsweredOverIpv6) {
  // Linux loops no IPv6 multicast back on lo, so a veth pair carries this one.
  ASSERT_TRUE(testing::run_shell(
      "ip link add pxtveth0 type veth peer name pxtveth1 && "
      "ip link set pxtveth0 multicast on up && ip link set pxtveth1 multicast on up && "
      "ip -6 addr add fd00:77::1/64 dev pxtveth0 nodad && "
      "ip -6 addr add fd00:77::2/64 dev pxtveth1 nodad"));
  auto ann = make_responder();
  ASSERT_TRUE(ann->register_service(node_record("0a0b0c0d0e0f", "ann", "", 4100)).ok());
  const unsigned second = if_nametoindex("pxtveth1");
  // An IPv6 socket is needed, since the query and the answer both go over IPv6 on the veth pair.
  RawPeer peer(IpFamily::kV6);
  peer.join(second);
  Message query;
  query.questions.push_back(
      Question{name_from_text("0a0b0c0d0e0f.local.").value(), rr::kAaaa, rr::kClassIn, false});
  // Either veth address counts, since the test only requires that the answer be AAAA over IPv6.
  auto answered = [](const Message& message, unsigned) {
    if (!message.is_response()) {
      return false;
    }
    for (const auto& answer : message.answers) {
      if (answer.type == rr::kAaaa) {
        const auto text = IpAddress::v6(std::get<Ipv6Data>(answer.data).bytes).to_string();
        if (text == "fd00:77::1" || text == "fd00:77::2") {
          return true;
        }
      }
    }
    return false;
  };
  std::optional<Message> response;
  // Same retry pattern: 20 sends, each followed by a 500 ms receive window.
  for (int attempt = 0; attempt < 20 && !response; ++attempt) {
    peer.send(query, second);
    response = peer.receive(answered, 500ms);
  }
  EXPECT_TRUE(response);
}

TEST_F(ResponderTest, CreationFailsWithATextWhenPort5353CannotBeShared) {
  // A socket that holds the port without address reuse shuts every other one out.
  Fd holder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(holder.valid());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kMdnsPort);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto responder = create_default();
  ASSERT_FALSE(responder.ok());
  // The error text includes the system's message and error number.
  EXPECT_EQ(responder.error(),
            "cannot open the multicast DNS socket: Address already in use (os error 98)");
}

// A plain socket with an ephemeral source port sends the query. The responder must answer that
// sender directly, echo the query's id and question, and keep the answer's TTL at most 10.
TEST_F(ResponderTest, ALegacyUnicastQueryIsAnsweredToItsSenderWithItsId) {
  auto ann = make_responder();
  ASSERT_TRUE(ann->register_service(node_record("0a0b0c0d0e0f", "ann", "", 4100)).ok());
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  Fd owned(fd);
  timeval limit{5, 0};
  // Five-second receive timeout: on timeout recv returns -1, which the ASSERT_GT below turns into
  // a failure rather than a hang.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Message query;
  query.id = 0x4242;
  query.questions.push_back(Question{name_from_text(kType).value(), rr::kPtr, rr::kClassIn, false});
  const auto bytes = encode_message(query).value();
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kMdnsPort);
  inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
  ASSERT_GT(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&group),
                     sizeof group),
            0);
  // Large enough for a datagram up to a 9000-byte MTU.
  std::uint8_t buffer[9000];
  const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(received, 0);
  auto response = parse_message(std::span(buffer, static_cast<std::size_t>(received)));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->id, 0x4242);
  ASSERT_EQ(response->questions.size(), 1u);
  ASSERT_FALSE(response->answers.empty());
  EXPECT_LE(response->answers[0].ttl, 10u);
}

TEST_F(ResponderTest, APeerAnnouncingDuringAFloodOfNamesWithTheLongestTtlIsResolved) {
  auto ann = make_responder();
  auto bob = make_responder();
  auto sees = browse(*bob);
  const unsigned lo = if_nametoindex("lo");
  // Responses that each name new instances, with a TTL of 68 years, from port 5353 like any
  // responder; paced so that the flood fills the cache, not the socket buffers.
  std::atomic<std::size_t> sent{0};
  // std::jthread requests stop and joins when it is destroyed, so the flood also ends on an early
  // ASSERT return.
  std::jthread flood([&](std::stop_token stop) {
    RawPeer peer;
    while (!stop.stop_requested()) {
      Message response;
      response.flags = kFlagResponse | kFlagAuthoritative;
      // Fifty PTR answers per message, each with a fresh name from the shared counter: the first
      // message names f0 to f49, the next f50 to f99.
      for (int i = 0; i < 50; ++i) {
        response.answers.push_back(
            record(kType, rr::kPtr, 0x7FFFFFFF,
                   PtrData{name_from_text("f" + std::to_string(sent++) + "." + kType).value()}));
      }
      peer.send(response, lo);
      // Pausing 20 ms between 50-name messages gives about 2500 names a second.
      std::this_thread::sleep_for(20ms);
    }
  });
  std::size_t found = 0;
  ASSERT_TRUE(wait_for_event(
      *sees,
      [&](const BrowseEvent& e) {
        found += std::holds_alternative<ServiceFound>(e) ? 1 : 0;
        // Counts ServiceFound events until as many names as the cache holds have been reported,
        // which shows the cache is full.
        return found >= RecordCache::kCapacity;
      },
      60s))
      << "the flood did not fill the cache: " << found << " names found";

  // Registered only once the cache is full. Ann must still resolve within ten seconds while the
  // flood keeps running.
  ASSERT_TRUE(ann->register_service(node_record("0a0b0c0d0e0f", "ann", "n_a", 4100)).ok());
  auto resolved = wait_resolved(*sees, "0a0b0c0d0e0f._pexil._tcp.local.", nullptr, 10s);
  // Read before the stop, so the failure message shows how many names were sent up to that point.
  const std::size_t flood_size = sent;
  flood.request_stop();
  ASSERT_TRUE(resolved) << "after " << flood_size << " flooded names";
  EXPECT_EQ(txt_property(*resolved, "nick"), "ann");
  EXPECT_EQ(resolved->port, 4100);
}

}  // namespace
}  // namespace pexil::mdns
