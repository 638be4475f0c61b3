// Answers to queries, announcements and goodbyes of the published records.

#include <gtest/gtest.h>

#include "mdns/publisher.hpp"

namespace pexil::mdns {
namespace {

// An empty "nick" still yields a property, which the TXT test later sees as "nick=". `.value()`
// makes a build failure stop the suite at start-up.
const ServiceRecord kRecord =
    build_service_record("_pexil._tcp.local.", "3f9a0c7b12de", "3f9a0c7b12de.local.", 4100,
                         {{"id", "3f9a0c7b12de"}, {"nick", ""}})
        .value();

// One IPv4 and one link-local IPv6 address (fe80::2), so any answer carrying host addresses holds
// exactly one A and one AAAA.
InterfaceAddresses addresses() {
  InterfaceAddresses result;
  result.v4.push_back(Ipv4Data{{192, 168, 7, 2}});
  result.v6.push_back(Ipv6Data{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}});
  return result;
}

Message query(const std::string& name, std::uint16_t type) {
  Message message;
  // A single question of class IN with the unicast-response bit clear.
  message.questions.push_back(Question{name_from_text(name).value(), type, rr::kClassIn, false});
  return message;
}

std::vector<std::uint16_t> types(const std::vector<ResourceRecord>& records) {
  std::vector<std::uint16_t> list;
  for (const auto& record : records) {
    list.push_back(record.type);
  }
  return list;
}

class PublisherTest : public ::testing::Test {
 protected:
  // Every test starts with `kRecord` published, so removal and lookup see it once.
  void SetUp() override { publisher_.put(kRecord); }
  Publisher publisher_;
};

TEST_F(PublisherTest, ABrowseQueryGetsThePtrAndEverythingNeededToResolveIt) {
  auto answer = publisher_.answer(query("_pexil._tcp.local.", rr::kPtr), addresses());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_response());
  EXPECT_EQ(types(answer->answers), std::vector<std::uint16_t>{rr::kPtr});
  // Additionals come in a fixed order, SRV, TXT, A, AAAA, so index 2 is the A record checked
  // below.
  EXPECT_EQ(types(answer->additionals),
            (std::vector<std::uint16_t>{rr::kSrv, rr::kTxt, rr::kA, rr::kAaaa}));
  EXPECT_FALSE(answer->answers[0].cache_flush);     // shared record
  EXPECT_TRUE(answer->additionals[0].cache_flush);  // unique records
  EXPECT_EQ(std::get<Ipv4Data>(answer->additionals[2].data).bytes,
            (std::array<std::uint8_t, 4>{192, 168, 7, 2}));
}

// A known answer whose TTL is at least half of `kOtherRecordTtl` suppresses the reply. At exactly
// half nothing is sent; one second less and the PTR is sent again.
TEST_F(PublisherTest, KnownAnswersWithHalfTheirLifetimeLeftAreNotRepeated) {
  auto asked = query("_pexil._tcp.local.", rr::kPtr);
  ResourceRecord known{name_from_text("_pexil._tcp.local.").value(),
                       rr::kPtr,
                       rr::kClassIn,
                       false,
                       kOtherRecordTtl / 2,
                       PtrData{name_from_text(kRecord.full_name).value()}};
  asked.answers.push_back(known);
  EXPECT_FALSE(publisher_.answer(asked, addresses()));
  asked.answers[0].ttl = kOtherRecordTtl / 2 - 1;
  EXPECT_TRUE(publisher_.answer(asked, addresses()));
}

struct QueryCase {
  const char* name;
  std::string qname;
  std::uint16_t qtype;
  std::vector<std::uint16_t> answers;
};

// "HostAaaa" asks in upper case, checking that names match without regard to case. ANY questions
// get every type held for the name. Unknown names or types expect no message at all.
const QueryCase kQueries[] = {
    {"HostA", "3f9a0c7b12de.local.", rr::kA, {rr::kA}},
    {"HostAaaa", "3F9A0C7B12DE.LOCAL.", rr::kAaaa, {rr::kAaaa}},
    {"HostAny", "3f9a0c7b12de.local.", rr::kAny, {rr::kA, rr::kAaaa}},
    {"InstanceSrv", "3f9a0c7b12de._pexil._tcp.local.", rr::kSrv, {rr::kSrv}},
    {"InstanceTxt", "3f9a0c7b12de._pexil._tcp.local.", rr::kTxt, {rr::kTxt}},
    {"InstanceAny", "3f9a0c7b12de._pexil._tcp.local.", rr::kAny, {rr::kSrv, rr::kTxt}},
    {"ServiceTypes", "_services._dns-sd._udp.local.", rr::kPtr, {rr::kPtr}},
    {"OtherHost", "other.local.", rr::kA, {}},
    {"OtherType", "_http._tcp.local.", rr::kPtr, {}},
};

class PublisherQueryTest : public PublisherTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(PublisherQueryTest, AnswersExactlyWhatIsAsked) {
  const auto& c = GetParam();
  auto answer = publisher_.answer(query(c.qname, c.qtype), addresses());
  // An empty expected list means the publisher returns nothing, not an empty response.
  if (c.answers.empty()) {
    EXPECT_FALSE(answer);
    return;
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(types(answer->answers), c.answers);
}

INSTANTIATE_TEST_SUITE_P(Cases, PublisherQueryTest, ::testing::ValuesIn(kQueries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PublisherTest, GoodbyesCarryEveryRecordWithTtlZero) {
  auto goodbye = Publisher::goodbye(kRecord, addresses());
  // Five records: PTR, SRV and TXT, plus one A and one AAAA from the two addresses given.
  ASSERT_EQ(goodbye.answers.size(), 5u);
  for (const auto& record : goodbye.answers) {
    EXPECT_EQ(record.ttl, 0u);
  }
}

TEST_F(PublisherTest, ARecordWithoutPropertiesPublishesOneEmptyTxtString) {
  auto bare = build_service_record("_pexil._tcp.local.", "i", "i.local.", 1, {}).value();
  auto records = service_records(bare, {});
  // Index 2 is the TXT record in `service_records` order. No properties yields one empty string,
  // not an empty list.
  EXPECT_EQ(std::get<TxtData>(records[2].data).strings, std::vector<std::string>{""});
  EXPECT_EQ(std::get<TxtData>(service_records(kRecord, {})[2].data).strings,
            (std::vector<std::string>{"id=3f9a0c7b12de", "nick="}));
}

TEST_F(PublisherTest, RemovingTakesTheRecordOutOnce) {
  // The upper-case name still matches. The second removal finds nothing and returns false, leaving
  // the publisher empty.
  EXPECT_TRUE(publisher_.remove("3F9A0C7B12DE._pexil._tcp.local."));
  EXPECT_FALSE(publisher_.remove(kRecord.full_name));
  EXPECT_TRUE(publisher_.empty());
}

}  // namespace
}  // namespace pexil::mdns
