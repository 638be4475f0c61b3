// At most one multicast of a record per interface and second.

#include <gtest/gtest.h>

#include "mdns/answer_pacer.hpp"

namespace pexil::mdns {
namespace {

using namespace std::chrono_literals;

// Builds a response holding one A record for h.local. with the cache-flush bit set and TTL 120, so
// every case starts from the same record as the one marked sent.
Message answer_with_a() {
  Message message;
  message.flags = kFlagResponse;
  message.answers.push_back(ResourceRecord{name_from_text("h.local.").value(), rr::kA, rr::kClassIn,
                                           true, 120, Ipv4Data{{10, 0, 0, 1}}});
  return message;
}

TEST(AnswerPacerTest, ARecordIsMulticastOnALinkAtMostOnceASecond) {
  AnswerPacer pacer;
  const TimePoint t0{std::chrono::hours(1)};
  pacer.sent(answer_with_a(), "2/4", t0);

  struct Case {
    std::chrono::milliseconds after;
    std::string link;
    bool kept;
  };
  // Only the same link within one second loses the answer: 999 ms on "2/4" is dropped, 1000 ms is
  // kept, and the other links keep it after 10 ms.
  for (const auto& c : {Case{999ms, "2/4", false}, Case{1000ms, "2/4", true},
                        Case{10ms, "3/4", true}, Case{10ms, "2/6", true}}) {
    Message response = answer_with_a();
    pacer.filter(response, c.link, t0 + c.after);
    EXPECT_EQ(response.answers.size(), c.kept ? 1u : 0u)
        << c.link << " after " << c.after.count() << " ms";
  }
}

}  // namespace
}  // namespace pexil::mdns
