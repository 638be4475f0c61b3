// The browse state with "now" passed in: events, expiry and the queries that keep records
// current, without waiting out a single real second.

#include <gtest/gtest.h>

#include <set>

#include "mdns/browser.hpp"
#include "test_records.hpp"

namespace pexil::mdns {
namespace {

using testing::kFull;
using testing::kHost;
using testing::kType;
using testing::record;

using namespace std::chrono_literals;

// The text form of kFull, against which event names are compared.
const std::string kFullText = "3f9a0c7b12de._pexil._tcp.local.";

// PTR is built without cache flush while SRV, TXT and A set it by default, mirroring how shared
// and unique records are announced.
ResourceRecord ptr(std::uint32_t ttl = 4500) {
  return record(kType, rr::kPtr, ttl, PtrData{kFull});
}
ResourceRecord srv(std::uint32_t ttl = 120) {
  return record(kFull, rr::kSrv, ttl, SrvData{0, 0, 4100, kHost}, true);
}
ResourceRecord txt(std::vector<std::string> strings = {"id=3f9a0c7b12de"},
                   std::uint32_t ttl = 4500) {
  return record(kFull, rr::kTxt, ttl, TxtData{std::move(strings)}, true);
}
ResourceRecord a(std::uint8_t last, std::uint32_t ttl = 120, bool flush = true) {
  return record(kHost, rr::kA, ttl, Ipv4Data{{10, 0, 0, last}}, flush);
}

Message response(std::vector<ResourceRecord> answers) {
  Message message;
  message.flags = kFlagResponse | kFlagAuthoritative;
  message.answers = std::move(answers);
  return message;
}

// Keeps the events of one alternative, in the order the browser returned them.
template <class T>
std::vector<T> of_kind(const std::vector<TypedEvent>& events) {
  std::vector<T> found;
  for (const auto& typed : events) {
    if (const auto* event = std::get_if<T>(&typed.event)) {
      found.push_back(*event);
    }
  }
  return found;
}

// Any question naming `name` with `type` counts; on a match it also checks that the
// unicast-response bit is clear, so each call doubles as that check.
bool asks(const Message& query, const DnsName& name, std::uint16_t type) {
  for (const auto& question : query.questions) {
    if (question.type == type && same_name(question.name, name)) {
      EXPECT_FALSE(question.unicast_response) << "queries ask for multicast answers";
      return true;
    }
  }
  return false;
}

class BrowserTest : public ::testing::Test {
 protected:
  // start reports what the cache already holds, which is nothing on a fresh browser.
  void SetUp() override { EXPECT_TRUE(browser_.start(kType, t0_).empty()); }
  // A zero first-query delay makes the first browse query due at t0_ itself.
  Browser browser_{[] { return 0ms; }};
  // One hour past the clock's epoch leaves room for times before t0_, such as t0_ - 40s + 16s
  // below.
  const TimePoint t0_{std::chrono::hours(1)};
};

TEST_F(BrowserTest, ResolvesOnceAndAgainOnlyWhenWhatTheRecordSaysChanges) {
  const IpAddress sender = IpAddress::v4({10, 0, 0, 7});
  // The trailing arguments are an interface index and the sender, which is reported as the source
  // of the resolved event.
  auto first = browser_.on_response(response({ptr(), srv(), txt(), a(7)}), t0_, 0, sender);
  ASSERT_EQ(of_kind<ServiceFound>(first).size(), 1u);
  EXPECT_EQ(of_kind<ServiceFound>(first)[0].full_name, kFullText);
  auto resolved = of_kind<ServiceResolved>(first);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].service.port, 4100);
  EXPECT_EQ(resolved[0].service.addresses, std::vector<IpAddress>{IpAddress::v4({10, 0, 0, 7})});
  EXPECT_EQ(resolved[0].source, sender);
  EXPECT_EQ(first[0].type_key, Browser::type_key(kType));

  struct Case {
    const char* what;
    std::vector<ResourceRecord> records;
    bool reported;
  };
  // The cases run in order against one browser, so each expectation depends on what the earlier
  // ones left cached: "the new port repeated" is quiet only because "a new port" came first.
  const Case cases[] = {
      {"the whole record repeated", {ptr(), srv(), txt(), a(7)}, false},
      {"the address alone repeated", {a(7)}, false},
      {"the service and text repeated", {srv(), txt()}, false},
      {"a new port", {record(kFull, rr::kSrv, 120, SrvData{0, 0, 4101, kHost}, true)}, true},
      {"the new port repeated",
       {record(kFull, rr::kSrv, 120, SrvData{0, 0, 4101, kHost}, true)},
       false},
      {"new text", {txt({"id=3f9a0c7b12de", "nick=ann"})}, true},
      {"one more address", {a(8, 120, false)}, true},
      {"that address repeated", {a(8, 120, false)}, false},
  };
  TimePoint now = t0_;
  for (const auto& c : cases) {
    now += 5s;
    auto events = browser_.on_response(response(c.records), now, 0, sender);
    EXPECT_TRUE(of_kind<ServiceFound>(events).empty()) << c.what;
    EXPECT_EQ(of_kind<ServiceResolved>(events).size(), c.reported ? 1u : 0u) << c.what;
  }
}

TEST_F(BrowserTest, AskForTheMissingPartsAndResolveWhenTheLastOneArrives) {
  // The initial browse query is taken here, so the next query holds only the questions for the
  // missing parts.
  ASSERT_TRUE(browser_.due_query(t0_));  // the first browse query
  auto found = browser_.on_response(response({ptr()}), t0_);
  EXPECT_EQ(of_kind<ServiceFound>(found).size(), 1u);
  EXPECT_TRUE(of_kind<ServiceResolved>(found).empty());

  auto query = browser_.due_query(t0_);
  ASSERT_TRUE(query);
  EXPECT_TRUE(asks(*query, kFull, rr::kSrv));
  EXPECT_TRUE(asks(*query, kFull, rr::kTxt));

  EXPECT_TRUE(
      of_kind<ServiceResolved>(browser_.on_response(response({srv(), txt()}), t0_)).empty());
  // Once SRV names the host, both its A and AAAA records are asked for.
  query = browser_.due_query(t0_ + 1s);
  ASSERT_TRUE(query);
  EXPECT_TRUE(asks(*query, kHost, rr::kA));
  EXPECT_TRUE(asks(*query, kHost, rr::kAaaa));

  // An address-only response completes the record.
  auto resolved = browser_.on_response(response({a(9)}), t0_ + 1s);
  EXPECT_EQ(of_kind<ServiceResolved>(resolved).size(), 1u);
}

TEST_F(BrowserTest, AGoodbyeRemovesTheInstanceOneSecondLater) {
  browser_.on_response(response({ptr(), srv(), txt(), a(7)}), t0_);
  // A PTR with TTL 0 is a goodbye: it yields no event at once, and the instance is still present
  // 999 ms later.
  EXPECT_TRUE(browser_.on_response(response({ptr(0)}), t0_ + 10s).empty());
  EXPECT_TRUE(browser_.expire(t0_ + 10s + 999ms).empty());
  auto removed = of_kind<ServiceRemoved>(browser_.expire(t0_ + 11s));
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].full_name, kFullText);
  EXPECT_EQ(removed[0].service_type, "_pexil._tcp.local.");
  EXPECT_TRUE(browser_.expire(t0_ + 12s).empty());
}

TEST_F(BrowserTest, ARecordWhoseTtlLapsesIsRemovedExactlyThen) {
  // All four records share TTL 10, so the removal lands at exactly t0_ + 10s and not a millisecond
  // before.
  browser_.on_response(response({ptr(10), srv(10), txt({}, 10), a(7, 10)}), t0_);
  EXPECT_TRUE(of_kind<ServiceRemoved>(browser_.expire(t0_ + 9999ms)).empty());
  EXPECT_EQ(of_kind<ServiceRemoved>(browser_.expire(t0_ + 10s)).size(), 1u);
}

// With SRV TTL 100, 80 s is 80 % and 85 s is 85 % of its life; at 79 s and 81 s no SRV question is
// due, so each refresh step is asked once.
TEST_F(BrowserTest, RefreshQueriesGoOutAtEightyToNinetyFivePercentOfTheLifetime) {
  browser_.on_response(response({ptr(), srv(100), txt(), a(7)}), t0_);
  browser_.due_query(t0_);  // the browse query, out of the way
  auto at79 = browser_.due_query(t0_ + 79s);
  EXPECT_FALSE(at79 && asks(*at79, kFull, rr::kSrv));
  auto at80 = browser_.due_query(t0_ + 80s);
  ASSERT_TRUE(at80);
  EXPECT_TRUE(asks(*at80, kFull, rr::kSrv));
  auto at81 = browser_.due_query(t0_ + 81s);
  EXPECT_FALSE(at81 && asks(*at81, kFull, rr::kSrv));
  auto at85 = browser_.due_query(t0_ + 85s);
  ASSERT_TRUE(at85);
  EXPECT_TRUE(asks(*at85, kFull, rr::kSrv));
}

TEST_F(BrowserTest, ContinuousQueriesDoubleTheirIntervalAndCarryKnownAnswers) {
  std::vector<int> sent_at;
  for (int second = 0; second <= 16; ++second) {
    if (auto query = browser_.due_query(t0_ + std::chrono::seconds(second))) {
      EXPECT_TRUE(asks(*query, kType, rr::kPtr));
      sent_at.push_back(second);
    }
  }
  // The gaps 1, 2, 4 and 8 seconds double each time.
  EXPECT_EQ(sent_at, (std::vector<int>{0, 1, 3, 7, 15}));

  browser_.on_response(response({ptr(4500)}), t0_ + 16s);
  // This PTR is dated t0_ - 24s with TTL 100, so at t0_ + 31s it is 55 s old, past half its life;
  // the fresh one is 15 s old and is listed with 4500 - 15.
  browser_.on_response(
      response({record(kType, rr::kPtr, 100,
                       PtrData{name_from_text("old._pexil._tcp.local.").value()})}),
      t0_ - 40s + 16s);
  auto query = browser_.due_query(t0_ + 31s);
  ASSERT_TRUE(query);
  // The fresh PTR is listed with its remaining TTL; the one past half its life is not.
  ASSERT_EQ(query->answers.size(), 1u);
  EXPECT_EQ(std::get<PtrData>(query->answers[0].data).target, kFull);
  EXPECT_EQ(query->answers[0].ttl, 4500u - 15u);
}

TEST(BrowserDelayTest, TheFirstQueryWaitsForItsRandomDelay) {
  Browser browser([] { return 50ms; });
  const TimePoint t0{std::chrono::hours(1)};
  browser.start(kType, t0);
  // With a 50 ms delay the first query is due at 50 ms and the next one a second later, at 1050
  // ms.
  EXPECT_FALSE(browser.due_query(t0 + 49ms));
  EXPECT_TRUE(browser.due_query(t0 + 50ms));
  EXPECT_FALSE(browser.due_query(t0 + 1049ms));
  EXPECT_TRUE(browser.due_query(t0 + 1050ms));
}

TEST(BrowserDelayTest, TheDefaultDelayLiesBetweenTwentyAndOneHundredTwentyMilliseconds) {
  auto delay = Browser::random_first_query_delay();
  // The delay is random, so many draws are checked against the bounds.
  for (int i = 0; i < 200; ++i) {
    const auto value = delay();
    EXPECT_GE(value, 20ms);
    EXPECT_LE(value, 120ms);
  }
}

TEST_F(BrowserTest, ANetworkChangeRestartsTheQueryIntervals) {
  for (int second = 0; second <= 7; ++second) {
    browser_.due_query(t0_ + std::chrono::seconds(second));
  }
  // Queries went out at 0, 1, 3 and 7 s.
  EXPECT_FALSE(browser_.due_query(t0_ + 8s));  // the next one is due at 15 s
  browser_.restart_queries(t0_ + 8s);
  EXPECT_TRUE(browser_.due_query(t0_ + 8s));
  // After a restart the intervals begin again at one second, so 9 s is due although 15 s would
  // have been next.
  EXPECT_TRUE(browser_.due_query(t0_ + 9s));
}

TEST_F(BrowserTest, RecordsOfOtherServicesAreNotTakenIn) {
  const DnsName other = name_from_text("_other._tcp.local.").value();
  const DnsName stray = name_from_text("x._other._tcp.local.").value();
  // Neither a PTR of another type nor a PTR of our type whose target lies under another type is
  // cached.
  EXPECT_TRUE(
      browser_.on_response(response({record(other, rr::kPtr, 4500, PtrData{stray})}), t0_).empty());
  // A PTR of our type that names an instance of another type.
  EXPECT_TRUE(
      browser_.on_response(response({record(kType, rr::kPtr, 4500, PtrData{stray})}), t0_).empty());
  EXPECT_EQ(browser_.cache().size(), 0u);
}

TEST_F(BrowserTest, ACacheFlushRecordRetiresTheOldAddressesAfterOneSecond) {
  browser_.on_response(response({ptr(), srv(), txt(), a(1)}), t0_);
  auto moved =
      of_kind<ServiceResolved>(browser_.on_response(response({srv(), txt(), a(2)}), t0_ + 5s));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].service.addresses.size(), 2u);
  // The old address ending is a change of its own, reported as it ends.
  auto retired = of_kind<ServiceResolved>(browser_.expire(t0_ + 6s));
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].service.addresses, std::vector<IpAddress>{IpAddress::v4({10, 0, 0, 2})});
  // A repeat that changes nothing yields no event.
  EXPECT_TRUE(browser_.on_response(response({srv(), txt(), a(2)}), t0_ + 7s).empty());
}

TEST_F(BrowserTest, ACacheFlushOnOneInterfaceLeavesAnotherInterfacesAddresses) {
  // The third argument is the interface index; a flush on interface 2 retires only records learned
  // there.
  browser_.on_response(response({ptr(), srv(), txt(), a(1)}), t0_, 1);
  auto both = of_kind<ServiceResolved>(
      browser_.on_response(response({ptr(), srv(), txt(), a(2)}), t0_ + 5s, 2));
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].service.addresses,
            (std::vector<IpAddress>{IpAddress::v4({10, 0, 0, 1}), IpAddress::v4({10, 0, 0, 2})}));
  // Nothing of interface 1 ends: no change to report.
  EXPECT_TRUE(browser_.expire(t0_ + 7s).empty());
  EXPECT_TRUE(browser_.on_response(response({srv(), txt(), a(2)}), t0_ + 8s, 2).empty());
}

TEST_F(BrowserTest, BrowsingAgainReportsWhatTheCacheAlreadyHolds) {
  browser_.on_response(response({ptr(), srv(), txt(), a(7)}), t0_);
  browser_.stop(kType);
  // While stopped, responses yield no events, but the records are still cached, which lets start
  // report them.
  EXPECT_TRUE(browser_.on_response(response({ptr(), srv(), txt(), a(7)}), t0_).empty());
  auto events = browser_.start(kType, t0_ + 1s);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ServiceFound>(events[0]));
  EXPECT_TRUE(std::holds_alternative<ServiceResolved>(events[1]));
}

TEST_F(BrowserTest, TxtStringsBecomePropertiesInOrder) {
  auto events = browser_.on_response(
      response({ptr(), srv(), txt({"id=x", "nick=", "flag", "=nokey", "", "chans=a=b"}), a(7)}),
      t0_);
  auto resolved = of_kind<ServiceResolved>(events);
  ASSERT_EQ(resolved.size(), 1u);
  // Each string splits at its first '=': "flag" gets an empty value, "chans=a=b" keeps "a=b", and
  // the empty string and "=nokey" yield nothing.
  EXPECT_EQ(resolved[0].service.properties,
            (std::vector<TxtProperty>{{"id", "x"}, {"nick", ""}, {"flag", ""}, {"chans", "a=b"}}));
}

TEST_F(BrowserTest, AQueryFitsOneMessageWhateverTheFloodAndEveryNameIsAskedInTurn) {
  // Names as long as a label allows, so that a query naming them all would need some
  // 600 KB: far beyond one message, and beyond what any encoder could put in a datagram.
  auto flood_name = [](std::size_t i) {
    const std::string number = std::to_string(i);
    // Each instance label is padded to the 63-byte label limit, with the number first to keep
    // labels distinct.
    return name_from_text(number + std::string(63 - number.size(), 'x') + "._pexil._tcp.local.")
        .value();
  };
  for (std::size_t i = 0; i < RecordCache::kCapacity; ++i) {
    browser_.on_response(response({record(kType, rr::kPtr, 4500, PtrData{flood_name(i)})}), t0_);
  }
  std::set<std::string> asked;
  TimePoint now = t0_;
  // One query per simulated second, for at most 600 rounds, stopping once every name has appeared
  // in an SRV question.
  for (int round = 0; round < 600 && asked.size() < RecordCache::kCapacity; ++round) {
    auto query = browser_.due_query(now);
    if (query) {
      auto bytes = encode_message(*query);
      ASSERT_TRUE(bytes.ok()) << bytes.error();
      // Every query, however many names are pending, must encode within one message's byte bound.
      ASSERT_LE(bytes->size(), kMaxMessageBytes);
      if (round == 0) {
        // The search's own question comes first, so it always goes out.
        ASSERT_FALSE(query->questions.empty());
        EXPECT_TRUE(asks(*query, kType, rr::kPtr));
      }
      for (const auto& question : query->questions) {
        if (question.type == rr::kSrv) {
          asked.insert(name_key(question.name));
        }
      }
    }
    now += 1s;
  }
  EXPECT_EQ(asked.size(), RecordCache::kCapacity) << "every flooded name is asked about in turn";
}

}  // namespace
}  // namespace pexil::mdns

namespace pexil::mdns {
namespace {

TEST_F(BrowserTest, AFloodOfNamesBeyondTheCacheCapacityIsNotKept) {
  for (std::size_t i = 0; i < RecordCache::kCapacity + 100; ++i) {
    const DnsName instance =
        name_from_text("n" + std::to_string(i) + "._pexil._tcp.local.").value();
    browser_.on_response(response({record(kType, rr::kPtr, 4500, PtrData{instance})}), t0_);
  }
  EXPECT_EQ(browser_.cache().size(), RecordCache::kCapacity);
  // Every instance the browser knows has a cached PTR, so all of them can expire.
  EXPECT_EQ(of_kind<ServiceRemoved>(browser_.expire(t0_ + 4500s)).size(), RecordCache::kCapacity);
}

TEST_F(BrowserTest, APeerAnnouncingDuringAFloodIsResolvedAndEvictedNamesAreForgotten) {
  auto flood_name = [](std::size_t i) {
    return name_from_text("n" + std::to_string(i) + "._pexil._tcp.local.").value();
  };
  const std::size_t evicted = 100;
  for (std::size_t i = 0; i < RecordCache::kCapacity + evicted; ++i) {
    // A TTL far beyond the test's span keeps any flood record from lapsing on its own.
    browser_.on_response(response({record(kType, rr::kPtr, 0x7FFFFFFF, PtrData{flood_name(i)})}),
                         t0_);
  }
  // The names that made room are forgotten without a removal: they are neither asked about
  // nor reported when the records that stayed expire.
  const auto query = browser_.due_query(t0_);
  ASSERT_TRUE(query);
  // Names 0 to evicted - 1 came first and made room; n100 is the first name kept.
  EXPECT_FALSE(asks(*query, flood_name(evicted - 1), rr::kSrv));
  EXPECT_TRUE(asks(*query, flood_name(evicted), rr::kSrv));

  auto events = browser_.on_response(response({ptr(), srv(), txt(), a(7)}), t0_ + 1s);
  auto resolved = of_kind<ServiceResolved>(events);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].service.full_name, kFullText);
  EXPECT_EQ(browser_.cache().size(), RecordCache::kCapacity);

  // Its records stay while the flood goes on, so a change of its port resolves at once.
  for (std::size_t i = 0; i < RecordCache::kCapacity / 2; ++i) {
    browser_.on_response(
        response({record(kType, rr::kPtr, 0x7FFFFFFF,
                         PtrData{flood_name(RecordCache::kCapacity + evicted + i)})}),
        t0_ + 2s);
  }
  events = browser_.on_response(
      response({record(kFull, rr::kSrv, 120, SrvData{0, 0, 4101, kHost}, true)}), t0_ + 3s);
  EXPECT_EQ(of_kind<ServiceResolved>(events).size(), 1u);
  // Every PTR record left lists a known instance: the flood's and the peer's. The peer holds
  // five records here: its two SRV records (the old one ends a second after the new one
  // came), TXT and A besides its PTR.
  EXPECT_EQ(of_kind<ServiceRemoved>(browser_.expire(t0_ + 2s + 4500s)).size(),
            RecordCache::kCapacity - 4);
}

}  // namespace
}  // namespace pexil::mdns
