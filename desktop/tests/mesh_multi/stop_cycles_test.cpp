// A pexil-headless node turned off and on while hundreds of connections from several hosts
// are held open on it: each stop ends every one of them, and the process's descriptors and
// threads come back to where they were before nearby mode was first turned on.

#include <gtest/gtest.h>

#include <vector>

#include "held_connections.hpp"
#include "live_node.hpp"

namespace pexil::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kCycles = 4;
constexpr int kHosts = 20;
constexpr int kPerHost = 15;
constexpr const char* kGreeting =
    R"({"t":"hi","d":{"id":"0000000000aa","nick":"mallory","chans":[]}})"
    "\n";

// Polls until the process's usage is `wanted`, or `limit` passes; the last usage seen.
ProcessUsage wait_for_usage(pid_t pid, const ProcessUsage& wanted,
                            std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const ProcessUsage now = usage_of(pid);
    if (now == wanted || std::chrono::steady_clock::now() >= deadline) {
      return now;
    }
    std::this_thread::sleep_for(20ms);
  }
}

TEST(MeshStopCycles, StopsWithHeldConnectionsLeaveDescriptorsAndThreadsAtBaseline) {
  LiveNode node(PEXIL_HEADLESS_PATH);
  ASSERT_TRUE(node.peer_ids().has_value());  // the command path is up
  const ProcessUsage baseline = usage_of(node.pid());
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_FALSE(node.start("ann").empty()) << cycle;
    const auto port = listening_port(node.pid());
    ASSERT_TRUE(port.has_value()) << cycle;
    // One id greeted on every connection: one entry, one stored link, the rest held open.
    std::vector<HeldConnection> held;
    for (int host = 1; host <= kHosts; ++host) {
      for (int i = 0; i < kPerHost; ++i) {
        held.emplace_back("127.0.1." + std::to_string(host), *port);
        ASSERT_TRUE(held.back().connected()) << cycle << " " << host << " " << i;
        ASSERT_TRUE(held.back().read_line(10s).has_value()) << "the node's greeting";
        ASSERT_TRUE(held.back().send(kGreeting));
      }
    }
    ASSERT_TRUE(node.peer_ids() == std::set<std::string>{"0000000000aa"}) << cycle;
    const ProcessUsage running = usage_of(node.pid());
    EXPECT_GE(running.descriptors, baseline.descriptors + kHosts * kPerHost) << cycle;

    ASSERT_TRUE(node.stop()) << cycle;
    for (std::size_t i = 0; i < held.size(); ++i) {
      EXPECT_TRUE(held[i].closed_within(10s)) << cycle << " connection " << i;
    }
    const ProcessUsage after = wait_for_usage(node.pid(), baseline, 20s);
    EXPECT_EQ(after.descriptors, baseline.descriptors) << "after stop " << cycle + 1;
    EXPECT_EQ(after.threads, baseline.threads) << "after stop " << cycle + 1;
  }
}

}  // namespace
}  // namespace pexil::testing
