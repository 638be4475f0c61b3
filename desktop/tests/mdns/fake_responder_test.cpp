// The scripted responder behaves as its users' tests expect.

#include "fake_responder.hpp"

#include <gtest/gtest.h>

namespace pexil::mdns::testing {
namespace {

using namespace std::chrono_literals;

// The armed failure is spent on the first register, so the second succeeds and only one record is
// logged.
TEST(FakeResponderTest, RecordsCallsAndReplaysScriptedFailures) {
  FakeResponder responder;
  auto record = build_service_record("_pexil._tcp.local.", "a", "a.local.", 1, {}).value();
  responder.fail_next_register("no network");
  EXPECT_EQ(responder.register_service(record).error(), "no network");
  EXPECT_TRUE(responder.register_service(record).ok());
  EXPECT_EQ(responder.registered().size(), 1u);
  responder.fail_next_browse("cannot browse");
  EXPECT_EQ(responder.browse("_pexil._tcp.local.").error(), "cannot browse");
  EXPECT_TRUE(responder.unregister_service("a._pexil._tcp.local.").get().ok());
  EXPECT_EQ(responder.unregistered(), std::vector<std::string>{"a._pexil._tcp.local."});
}

TEST(FakeResponderTest, ChannelsGiveScriptedEventsAndReportEmptyPollsAtOnce) {
  FakeResponder responder;
  auto channel = responder.browse("_pexil._tcp.local.").value();
  // browse seeds each new channel with SearchStarted, so the first wait returns it.
  EXPECT_TRUE(std::holds_alternative<SearchStarted>(channel->wait_next(500ms).value()));
  for (int i = 0; i < 16; ++i) {
    // Empty polls fail at once, so 16 polls of 500 ms take no real time.
    EXPECT_EQ(channel->wait_next(500ms).error(), "timed out");
  }
  responder.channel()->push(ServiceRemoved{"_pexil._tcp.local.", "a._pexil._tcp.local."});
  EXPECT_TRUE(std::holds_alternative<ServiceRemoved>(channel->wait_next(500ms).value()));
  responder.channel()->close();
  EXPECT_EQ(channel->wait_next(500ms).error(), "browse channel closed");
  // 19 waits: SearchStarted, 16 empty polls, the removal, and the one after close.
  EXPECT_EQ(responder.channel()->waits().size(), 19u);
}

}  // namespace
}  // namespace pexil::mdns::testing
