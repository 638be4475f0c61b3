// Two pexil-headless processes in one private network namespace find each other over real
// multicast DNS, link, exchange messages, and forget each other when one stops.

#include <gtest/gtest.h>

#include "mesh_wait.hpp"

namespace pexil::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(MeshProcesses, TwoNodesFindLinkTalkAndForgetEachOther) {
  LiveNode ann_process(PEXIL_HEADLESS_PATH);
  LiveNode bob_process(PEXIL_HEADLESS_PATH);
  const std::string ann = ann_process.start("ann");
  const std::string bob = bob_process.start("bob");
  ASSERT_FALSE(ann.empty());
  ASSERT_FALSE(bob.empty());
  ASSERT_TRUE(wait_for_lists({&ann_process, &bob_process}, {{bob}, {ann}}, 20s));

  auto sent = ann_process.call("mesh_send",
                               {{"chan", "n_a"}, {"body", "hello"}, {"kind", ""}, {"replyTo", ""}});
  ASSERT_TRUE(sent && sent->contains("ok"));
  const std::string message = (*sent)["ok"]["id"];
  EXPECT_TRUE(
      bob_process.wait_received([&](const auto& got) { return got.contains(message); }, 20s));

  auto to_one = bob_process.call("mesh_send_to", {{"peer", ann},
                                                  {"t", "msg"},
                                                  {"d",
                                                   {{"id", "n_0000000000aa"},
                                                    {"chan", "n_a"},
                                                    {"nick", "bob"},
                                                    {"body", "direct"},
                                                    {"ts", "2024-01-01T00:00:00Z"}}}});
  ASSERT_TRUE(to_one && to_one->contains("ok")) << (to_one ? to_one->dump() : "no answer");
  EXPECT_TRUE(ann_process.wait_received(
      [](const auto& got) { return got.contains("n_0000000000aa"); }, 20s));

  // Ann stops: her link ends at once, and her entry leaves bob's table: "no such peer", where
  // an entry left without a link would answer "no link to that peer". The withdrawal of her
  // record, sent as she stops, removes it within a second once bob's discovery has found her;
  // an entry that only her greeting made (she stopped before bob's search answered) goes when
  // bob prunes it, 16 seconds after her greeting, at his next 5-second cycle.
  ASSERT_TRUE(ann_process.stop());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::string answer;
  for (;;) {
    auto refused = bob_process.call("mesh_send_to", {{"peer", ann}, {"t", "x"}, {"d", 1}});
    ASSERT_TRUE(refused.has_value());
    answer = refused->value("err", "");
    if (answer == "no such peer" || std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(answer, "no such peer");
  EXPECT_FALSE(bob_process.peer_ids()->contains(ann));
}

}  // namespace
}  // namespace pexil::testing
