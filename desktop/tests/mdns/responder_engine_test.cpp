// The responder engine's timing rules on a manual clock, with a transport that records what
// is sent: announcements, answer pacing, continuous-query backoff and cache expiry, stepped
// through time exactly as the poll loop would step them, without waiting.

#include "mdns/responder_engine.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "fake_transport.hpp"
#include "manual_clock.hpp"
#include "test_records.hpp"

namespace pexil::mdns {
namespace {

using testing::record;

using namespace std::chrono_literals;
using pexil::testing::ManualClock;
using testing::FakeTransport;
using testing::SentMessage;

// The instance name below is this instance label followed by `kType`.
constexpr const char* kType = "_pexil._tcp.local.";
constexpr const char* kFullName = "0a0b0c0d0e0f._pexil._tcp.local.";
// The fake interface's index; `interface_with` names it "pxt7".
constexpr unsigned kInterface = 7;
// The first continuous query waits a random 20 to 120 ms; these tests fix it.
constexpr auto kFirstQueryDelay = 20ms;

ServiceRecord node_record(const std::string& nick) {
  // Three properties, one of them ("chans") with an empty value.
  return build_service_record(kType, "0a0b0c0d0e0f", "0a0b0c0d0e0f.local.", 4100,
                              {{"id", "0a0b0c0d0e0f"}, {"nick", nick}, {"chans", ""}})
      .value();
}

// One IPv4 address and its /24 subnet. The name comes from the index, so index 8 gives "pxt8".
NetInterface interface_with(std::array<std::uint8_t, 4> address, unsigned index = kInterface) {
  NetInterface interface;
  interface.index = index;
  interface.name = "pxt" + std::to_string(index);
  interface.addresses.v4.push_back(Ipv4Data{address});
  interface.subnets.push_back(Subnet{IpAddress::v4(address), 24});
  return interface;
}

// A response counts only if one PTR answer targets `full`. With `goodbye` the TTL must be 0;
// without it, nonzero.
bool announces(const Message& message, const std::string& full, bool goodbye = false) {
  if (!message.is_response()) {
    return false;
  }
  return std::any_of(message.answers.begin(), message.answers.end(), [&](const auto& answer) {
    return answer.type == rr::kPtr && (answer.ttl == 0) == goodbye &&
           name_to_text(std::get<PtrData>(answer.data).target) == full;
  });
}

bool asks(const Message& message, const std::string& name, std::uint16_t type) {
  // Only queries count, so a response that merely echoes questions is not an ask.
  return !message.is_response() &&
         std::any_of(message.questions.begin(), message.questions.end(),
                     [&](const auto& q) { return q.type == type && name_to_text(q.name) == name; });
}

class ResponderEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_.set_interfaces({interface_with({10, 77, 0, 1})}); }

  // Moves the clock to `elapsed` past the start, running the engine's due work at every
  // point it asks for on the way, as the poll loop does.
  void run_until(Clock::duration elapsed) {
    const auto until = ManualClock::kStart + elapsed;
    while (true) {
      // `run_due` does the work due now and returns the next due moment, or nothing when idle.
      const auto due = engine_.run_due();
      // After `run_due` has run, a due point at or before now would make the real loop spin
      // without progress.
      if (due && *due <= clock_->now()) {
        // The real loop would spin: the engine said work is due that it did not do.
        ADD_FAILURE() << "work left due after run_due";
        return;
      }
      if (!due || *due > until) {
        break;
      }
      // The clock jumps to each due point in turn, so the fake transport stamps every message with
      // its exact time. For example, an announcement at 0 s returns 1 s, the clock moves 1 s, and
      // the second one goes out at 1 s.
      clock_->advance(*due - clock_->now());
    }
    // Nothing falls due between the last due point and `until`.
    if (clock_->now() < until) {
      // The final step ensures a following `receive` sees the clock exactly at `until`.
      clock_->advance(until - clock_->now());
    }
  }
  // The moments, counted from the start, of the sent messages that satisfy `wanted`.
  std::vector<Clock::duration> times_of(const std::function<bool(const SentMessage&)>& wanted) {
    std::vector<Clock::duration> times;
    // `take_sent` drains the transport, so each call sees only what was sent since the previous
    // one.
    for (const auto& sent : transport_.take_sent()) {
      if (wanted(sent)) {
        times.push_back(sent.at - ManualClock::kStart);
      }
    }
    return times;
  }
  // A datagram from a peer on the test's interface, from port 5353 unless told otherwise.
  void receive(const Message& message, std::uint16_t source_port = kMdnsPort) {
    receive_from(message, "10.77.0.2", source_port);
  }
  // A datagram from an IPv4 source, as it arrived on the interface.
  void receive_from(const Message& message, const char* source_address,
                    std::uint16_t source_port = kMdnsPort, unsigned interface_index = kInterface) {
    Datagram datagram;
    datagram.bytes = encode_message(message).value();
    datagram.interface_index = interface_index;
    // The engine judges a datagram by its source address, source port and arrival interface. The
    // port is set both here and in the socket address.
    datagram.source_port = source_port;
    auto* source = reinterpret_cast<sockaddr_in*>(&datagram.source);
    source->sin_family = AF_INET;
    source->sin_port = htons(source_port);
    inet_pton(AF_INET, source_address, &source->sin_addr);
    // Handled at once. Replies sent from `handle` itself appear in the transport without a
    // `run_until`.
    engine_.handle(datagram, IpFamily::kV4);
  }
  // Whether a "service resolved" of the instance is among the events waiting.
  bool resolved_now(QueuedBrowseChannel& channel, const std::string& full) {
    bool resolved = false;
    // Drains every waiting event, including those after a match, so the next check starts from an
    // empty queue.
    for (const auto& event : events_of(channel)) {
      const auto* r = std::get_if<ServiceResolved>(&event);
      resolved = resolved || (r != nullptr && r->service.full_name == full);
    }
    return resolved;
  }
  std::vector<BrowseEvent> events_of(QueuedBrowseChannel& channel) {
    std::vector<BrowseEvent> events;
    // A zero wait returns nothing as soon as the queue is empty, ending the loop.
    while (auto event = channel.wait_next(0ms)) {
      events.push_back(std::move(event).value());
    }
    return events;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  // The transport shares the manual clock, which is where `SentMessage::at` comes from.
  FakeTransport transport_{clock_};
  // The delay function fixes the otherwise random first continuous-query delay at 20 ms.
  ResponderEngine engine_{clock_, transport_, [] { return kFirstQueryDelay; }};
};

TEST_F(ResponderEngineTest, ANewRecordIsAnnouncedTwiceOneSecondApart) {
  EXPECT_TRUE(transport_.joined(IpFamily::kV4, kInterface));
  engine_.register_service(node_record("ann"));
  run_until(1h);
  const auto announcement = [](const SentMessage& sent) {
    return announces(sent.message, kFullName);
  };
  // Exactly two announcements across a whole hour: nothing more is sent once both are out.
  EXPECT_EQ(times_of(announcement), (std::vector<Clock::duration>{0s, 1s}));
}

TEST_F(ResponderEngineTest, AChangedInterfaceListIsAnnouncedAgainTwiceWithTheNewAddress) {
  engine_.register_service(node_record("ann"));
  run_until(10s);
  (void)transport_.take_sent();
  // Index 8 is new. The identical second call must not restart the announcements, or more than two
  // would appear on index 8.
  engine_.set_interfaces({interface_with({10, 77, 0, 1}), interface_with({10, 78, 0, 1}, 8)});
  // The same list again changes nothing.
  engine_.set_interfaces({interface_with({10, 77, 0, 1}), interface_with({10, 78, 0, 1}, 8)});
  run_until(1h);
  std::vector<Clock::duration> on_new;
  for (const auto& sent : transport_.take_sent()) {
    if (announces(sent.message, kFullName) && sent.interface_index == 8) {
      on_new.push_back(sent.at - ManualClock::kStart);
      const auto a = std::find_if(sent.message.answers.begin(), sent.message.answers.end(),
                                  [](const auto& answer) { return answer.type == rr::kA; });
      ASSERT_NE(a, sent.message.answers.end());
      // The A record on index 8 must carry that interface's own address, not 10.77.0.1.
      EXPECT_EQ(std::get<Ipv4Data>(a->data).bytes, (std::array<std::uint8_t, 4>{10, 78, 0, 1}));
    }
  }
  // Announced at the moment of the change (10 s) and one second later.
  EXPECT_EQ(on_new, (std::vector<Clock::duration>{10s, 11s}));
}

TEST_F(ResponderEngineTest, ARecordWithdrawnBetweenItsAnnouncementsGetsAGoodbyeAndNoMore) {
  engine_.register_service(node_record("ann"));
  // Past the first announcement at 0 s, before the second at 1 s.
  run_until(500ms);
  std::promise<Result<void>> done;
  engine_.unregister_service(kFullName, done);
  // The promise is already fulfilled when `unregister_service` returns.
  EXPECT_TRUE(done.get_future().get().ok());
  run_until(1h);
  const auto sent = transport_.take_sent();
  // The second announcement, due at 1 s, must never go out after the goodbye.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(announces(sent[0].message, kFullName));
  EXPECT_TRUE(announces(sent[1].message, kFullName, true));
  EXPECT_EQ(sent[1].at - ManualClock::kStart, 500ms);
}

TEST_F(ResponderEngineTest, ARecordIsMulticastOnALinkAtMostOnceASecond) {
  engine_.register_service(node_record("ann"));
  Message query;
  query.questions.push_back(
      Question{name_from_text("0a0b0c0d0e0f.local.").value(), rr::kA, rr::kClassIn, false});
  // The announcements at 0 s and 1 s count as multicasts of the A record too. A legacy
  // unicast query (from another port) is answered to its sender whatever the pacing.
  struct Step {
    Clock::duration at;
    std::uint16_t source_port;
    bool answered;
  };
  // The A record was multicast at 0 s and 1 s. So 1500 ms is too soon, 2000 ms is answered, and
  // the next multicast is allowed only from 3000 ms. Port 40000 marks a legacy query, answered at
  // 2999 ms regardless.
  const Step steps[] = {
      {1500ms, kMdnsPort, false}, {2000ms, kMdnsPort, true},  {2500ms, kMdnsPort, false},
      {2999ms, kMdnsPort, false}, {2999ms, 40000, true},      {3000ms, kMdnsPort, true},
      {3001ms, kMdnsPort, false}, {10000ms, kMdnsPort, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count()) +
        " ms from port " + std::to_string(step.source_port));
    run_until(step.at);
    (void)transport_.take_sent();
    receive(query, step.source_port);
    const auto answers = times_of([](const SentMessage& sent) {
      return sent.message.is_response() && !sent.message.answers.empty() &&
             sent.message.answers[0].type == rr::kA;
    });
    // Answers are counted straight after `receive`, so they must be sent during `handle`.
    EXPECT_EQ(answers.size(), step.answered ? 1u : 0u);
  }
}

TEST_F(ResponderEngineTest, ContinuousQueriesStartOneSecondApartAndDoubleUpToAnHour) {
  auto channel = std::make_shared<QueuedBrowseChannel>(kType);
  engine_.browse(name_from_text(kType).value(), channel);
  run_until(5h);
  const auto queries = times_of([](const SentMessage& sent) {
    return sent.interface_index == kInterface && asks(sent.message, kType, rr::kPtr);
  });
  std::vector<Clock::duration> expected = {kFirstQueryDelay};
  // Starts at 20 ms and adds 1 s, 2 s, 4 s and so on, doubling up to the one-hour cap, through 5
  // h. For example: 20 ms, 1.02 s, 3.02 s, 7.02 s.
  for (auto interval = Clock::duration(1s); expected.back() + interval <= 5h;
       interval = std::min<Clock::duration>(interval * 2, 1h)) {
    expected.push_back(expected.back() + interval);
  }
  // 1, 2, 4 ... 2048 s, then hourly.
  ASSERT_GE(expected.size(), 15u);
  // The twelfth gap is 2^11 s = 2048 s. The next doubling, 4096 s, is capped to 3600 s.
  EXPECT_EQ(expected[12] - expected[11], 2048s);
  EXPECT_EQ(expected[13] - expected[12], 1h);
  EXPECT_EQ(queries, expected);
  for (const auto& sent : transport_.take_sent()) {
    for (const auto& question : sent.message.questions) {
      EXPECT_FALSE(question.unicast_response);
    }
  }
}

TEST_F(ResponderEngineTest, ARecordWhoseTtlLapsesWithoutRefreshIsRemoved) {
  auto channel = std::make_shared<QueuedBrowseChannel>(kType);
  engine_.browse(name_from_text(kType).value(), channel);
  const std::string full = "2a2b2c2d2e2f._pexil._tcp.local.";
  Message response;
  response.flags = kFlagResponse | kFlagAuthoritative;
  // Every record lives 2 s, so its refresh points and expiry fall within the test's short run.
  response.answers = {
      record(kType, rr::kPtr, 2, PtrData{name_from_text(full).value()}),
      record(full, rr::kSrv, 2, SrvData{0, 0, 4300, name_from_text("2a2b2c2d2e2f.local.").value()}),
      record(full, rr::kTxt, 2, TxtData{{"id=2a2b2c2d2e2f"}}),
      record("2a2b2c2d2e2f.local.", rr::kA, 2, Ipv4Data{{10, 77, 0, 2}}),
  };
  receive(response);
  bool resolved = false;
  for (const auto& event : events_of(*channel)) {
    if (const auto* r = std::get_if<ServiceResolved>(&event)) {
      // The last resolved event for the instance decides, and it must carry the TXT property "id".
      resolved = r->service.full_name == full && txt_property(r->service, "id") == "2a2b2c2d2e2f";
    }
  }
  ASSERT_TRUE(resolved);

  // Nobody answers the refresh queries, asked at 80, 85, 90 and 95 % of the lifetime.
  run_until(1999ms);
  EXPECT_EQ(times_of([&](const SentMessage& sent) { return asks(sent.message, full, rr::kSrv); }),
            (std::vector<Clock::duration>{1600ms, 1700ms, 1800ms, 1900ms}));
  for (const auto& event : events_of(*channel)) {
    EXPECT_FALSE(std::holds_alternative<ServiceRemoved>(event)) << "removed before its TTL";
  }
  // The removal falls exactly at the 2 s lifetime, as the only event.
  run_until(2s);
  const auto events = events_of(*channel);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ServiceRemoved>(events[0]));
  EXPECT_EQ(std::get<ServiceRemoved>(events[0]).full_name, full);
}

// A node's whole announcement: PTR, SRV, TXT and one address record of its host.
Message announcement_of(const std::string& id, RecordData address) {
  // For example "3a3b3c3d3e00._pexil._tcp.local." with host "3a3b3c3d3e00.local.".
  const std::string full = id + "." + kType;
  const std::string host = id + ".local.";
  Message message;
  message.flags = kFlagResponse | kFlagAuthoritative;
  // The address record's type follows the variant passed in, A for IPv4 and AAAA otherwise.
  const std::uint16_t type = std::holds_alternative<Ipv4Data>(address) ? rr::kA : rr::kAaaa;
  message.answers = {
      record(kType, rr::kPtr, 4500, PtrData{name_from_text(full).value()}),
      record(full, rr::kSrv, 120, SrvData{0, 0, 4300, name_from_text(host).value()}),
      record(full, rr::kTxt, 4500, TxtData{{"id=" + id}}),
      record(host, type, 120, std::move(address)),
  };
  return message;
}

NetInterface loopback_interface(unsigned index) {
  NetInterface interface = interface_with({127, 0, 0, 1}, index);
  interface.name = "lo";
  // A /8 subnet and the loopback flag, unlike the /24 of `interface_with`.
  interface.subnets = {Subnet{IpAddress::v4({127, 0, 0, 1}), 8}};
  interface.loopback = true;
  return interface;
}

TEST_F(ResponderEngineTest, OnlyTheLocalLinkIsHeardAndAnsweredOverLoopbackEverything) {
  constexpr unsigned kLoopback = 1;
  engine_.set_interfaces({interface_with({10, 77, 0, 1}), loopback_interface(kLoopback)});
  engine_.register_service(node_record("ann"));
  auto channel = std::make_shared<QueuedBrowseChannel>(kType);
  engine_.browse(name_from_text(kType).value(), channel);
  Message legacy_query;
  legacy_query.id = 0x4242;
  legacy_query.questions.push_back(
      Question{name_from_text(kType).value(), rr::kPtr, rr::kClassIn, false});
  struct Case {
    const char* source;
    unsigned interface_index;
    bool heard;
  };
  const Case cases[] = {
      {"10.77.0.2", kInterface, true},      // in the interface's subnet
      {"10.77.0.254", kInterface, true},    //
      {"169.254.9.9", kInterface, true},    // link-local
      {"10.77.1.2", kInterface, false},     // the next subnet: through a router
      {"192.168.77.7", kInterface, false},  // far away
      {"127.0.0.1", kInterface, false},     // loopback does not arrive on a link
      {"192.168.77.7", kLoopback, true},    // over loopback: this host itself
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " on interface " + std::to_string(c.interface_index));
    (void)transport_.take_sent();
    // Port 40000 makes this a legacy unicast query. An answer goes to the sender and echoes its id
    // 0x4242.
    receive_from(legacy_query, c.source, 40000, c.interface_index);
    const auto answers = transport_.take_sent();
    const bool answered = std::any_of(answers.begin(), answers.end(), [](const SentMessage& m) {
      return m.to == SentMessage::To::kSender && m.message.id == 0x4242;
    });
    EXPECT_EQ(answered, c.heard) << "legacy unicast query";

    // Ten fixed characters, two digits and the terminator. Each case gets a new instance, so an
    // earlier resolution cannot satisfy a later check.
    char peer[13];
    std::snprintf(peer, sizeof peer, "3a3b3c3d3e%02d", id++);
    // The same source, now from port 5353, must be accepted exactly when the query above was
    // heard.
    receive_from(announcement_of(peer, Ipv4Data{{10, 77, 0, 9}}), c.source, kMdnsPort,
                 c.interface_index);
    EXPECT_EQ(resolved_now(*channel, std::string(peer) + "." + kType), c.heard) << "response";
  }
}

TEST_F(ResponderEngineTest, AnotherHostCannotGiveAnAddressThatNoHostOnTheLinkCouldOwn) {
  constexpr unsigned kLoopback = 1;
  engine_.set_interfaces({interface_with({10, 77, 0, 1}), loopback_interface(kLoopback)});
  auto channel = std::make_shared<QueuedBrowseChannel>(kType);
  engine_.browse(name_from_text(kType).value(), channel);
  // Parses text into the 16 address bytes of an AAAA record's data.
  auto v6 = [](const char* text) {
    Ipv6Data data;
    inet_pton(AF_INET6, text, data.bytes.data());
    return RecordData{data};
  };
  struct Case {
    const char* what;
    RecordData address;
    const char* source;
    unsigned interface_index;
    bool taken;
  };
  // From a neighbour, loopback, unspecified, multicast, broadcast (including the subnet's .255)
  // and IPv4-mapped loopback addresses are refused. A loopback address is taken only when it
  // arrives over loopback or from this host's own address.
  const Case cases[] = {
      {"a neighbour", Ipv4Data{{10, 77, 0, 9}}, "10.77.0.2", kInterface, true},
      {"a global IPv6 address", v6("2001:db8::9"), "10.77.0.2", kInterface, true},
      {"loopback", Ipv4Data{{127, 0, 0, 1}}, "10.77.0.2", kInterface, false},
      {"another loopback", Ipv4Data{{127, 8, 0, 1}}, "10.77.0.2", kInterface, false},
      {"unspecified", Ipv4Data{{0, 0, 0, 0}}, "10.77.0.2", kInterface, false},
      {"multicast", Ipv4Data{{224, 0, 0, 251}}, "10.77.0.2", kInterface, false},
      {"broadcast", Ipv4Data{{255, 255, 255, 255}}, "10.77.0.2", kInterface, false},
      {"the subnet's broadcast", Ipv4Data{{10, 77, 0, 255}}, "10.77.0.2", kInterface, false},
      {"IPv6 loopback", v6("::1"), "10.77.0.2", kInterface, false},
      {"IPv6 unspecified", v6("::"), "10.77.0.2", kInterface, false},
      {"IPv6 multicast", v6("ff02::fb"), "10.77.0.2", kInterface, false},
      {"IPv4-mapped loopback", v6("::ffff:127.0.0.1"), "10.77.0.2", kInterface, false},
      // This host's own records: its loopback is its own to give.
      {"loopback, over loopback", Ipv4Data{{127, 0, 0, 1}}, "127.0.0.1", kLoopback, true},
      {"loopback, from an own address", Ipv4Data{{127, 0, 0, 1}}, "10.77.0.1", kInterface, true},
  };
  int id = 0;
  for (const auto& c : cases) {
    char peer[13];
    std::snprintf(peer, sizeof peer, "4a4b4c4d4e%02d", id++);
    receive_from(announcement_of(peer, c.address), c.source, kMdnsPort, c.interface_index);
    // Each case uses a new instance name, so only this announcement can produce the resolution
    // checked.
    EXPECT_EQ(resolved_now(*channel, std::string(peer) + "." + kType), c.taken) << c.what;
  }
}

}  // namespace
}  // namespace pexil::mdns
