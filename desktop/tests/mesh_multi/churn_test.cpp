// Churn: six pexil-headless nodes in one private network namespace find and link each other
// over real multicast DNS and exchange 1,000 messages while three of them stop and start
// again. Every message sent while sender and receiver were linked arrives exactly once, and
// no message arrives twice anywhere.
//
// The oracle. One test thread drives every process, one command at a time, so the test
// knows the order of every send, stop and start. A message is expected at a receiver when
//   - the receiver's node was running for the whole send (the test had not stopped it), and
//   - the receiver's node id was in the sender's mesh_peers answer just before the send and
//     in its answer just after it.
// Between those two answers the sender's stored link to a running receiver cannot change:
// a stored link is cleared only when a connection between the two nodes ends, when the
// receiver's record is withdrawn, or when a write fails, and none of these happens while
// both nodes run and read. A stop shuts down the stopped node's links, and a line its link
// threads read after that is dropped, so before each stop the test waits until every
// message expected so far has arrived; a message still in flight is thus never cut off by
// the test's own stop.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "mesh_wait.hpp"

namespace pexil::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr int kNodes = 6;
constexpr int kMessages = 1000;

class Churn {
 public:
  Churn() {
    for (int i = 0; i < kNodes; ++i) {
      processes_.push_back(std::make_unique<LiveNode>(PEXIL_HEADLESS_PATH));
    }
    ids_.resize(kNodes);
    running_.assign(kNodes, false);
    expected_.resize(kNodes);
    expected_after_restart_.assign(kNodes, 0);
    restarted_.assign(kNodes, false);
  }

  bool start(int node) {
    ids_[node] = processes_[node]->start("node" + std::to_string(node));
    running_[node] = !ids_[node].empty();
    restarted_[node] = restarted_[node] || stopped_once_.contains(node);
    return running_[node];
  }

  bool stop(int node) {
    if (!all_expected_arrived(30s)) {
      return false;
    }
    running_[node] = false;
    stopped_once_.insert(node);
    return processes_[node]->stop();
  }

  // Waits until every running node lists every other running node.
  bool fully_linked(std::chrono::milliseconds limit) {
    std::vector<LiveNode*> nodes;
    std::vector<std::set<std::string>> wanted;
    for (int i = 0; i < kNodes; ++i) {
      if (!running_[i]) {
        continue;
      }
      nodes.push_back(processes_[i].get());
      std::set<std::string> others;
      for (int j = 0; j < kNodes; ++j) {
        if (j != i && running_[j]) {
          others.insert(ids_[j]);
        }
      }
      wanted.push_back(std::move(others));
    }
    return wait_for_lists(nodes, wanted, limit);
  }

  // One message from `sender`, with its expectations. False when a command did not answer.
  bool send(int sender, int serial) {
    auto before = processes_[sender]->peer_ids();
    auto answer =
        processes_[sender]->call("mesh_send", {{"chan", "n_churn"},
                                               {"body", "message " + std::to_string(serial)},
                                               {"kind", ""},
                                               {"replyTo", ""}});
    auto after = processes_[sender]->peer_ids();
    if (!before || !after || !answer || !answer->contains("ok")) {
      return false;
    }
    const std::string id = (*answer)["ok"]["id"];
    sent_.insert(id);
    for (int receiver = 0; receiver < kNodes; ++receiver) {
      if (receiver == sender || !running_[receiver]) {
        continue;
      }
      if (before->contains(ids_[receiver]) && after->contains(ids_[receiver])) {
        expected_[receiver].insert(id);
        expected_after_restart_[receiver] += restarted_[receiver];
        ++expected_deliveries_;
      }
    }
    return true;
  }

  bool all_expected_arrived(std::chrono::milliseconds limit) {
    for (int i = 0; i < kNodes; ++i) {
      const auto& wanted = expected_[i];
      const bool arrived = processes_[i]->wait_received(
          [&](const std::map<std::string, int>& got) {
            return std::ranges::all_of(wanted, [&](const auto& id) { return got.contains(id); });
          },
          limit);
      if (!arrived) {
        return false;
      }
    }
    return true;
  }

  int running_count() const { return static_cast<int>(std::ranges::count(running_, true)); }
  bool running(int node) const { return running_[node]; }
  LiveNode& process(int node) { return *processes_[node]; }
  const std::set<std::string>& expected(int node) const { return expected_[node]; }
  const std::set<std::string>& sent() const { return sent_; }
  int expected_deliveries() const { return expected_deliveries_; }
  int expected_after_restart(int node) const { return expected_after_restart_[node]; }

 private:
  std::vector<std::unique_ptr<LiveNode>> processes_;
  std::vector<std::string> ids_;
  std::vector<bool> running_;
  std::vector<bool> restarted_;
  std::set<int> stopped_once_;
  std::vector<std::set<std::string>> expected_;
  std::vector<int> expected_after_restart_;
  std::set<std::string> sent_;
  int expected_deliveries_ = 0;
};

TEST(MeshChurn, SixNodesExchangeAThousandMessagesWhileThreeStopAndStartAgain) {
  Churn churn;
  for (int i = 0; i < kNodes; ++i) {
    ASSERT_TRUE(churn.start(i)) << "node " << i;
  }
  ASSERT_TRUE(churn.fully_linked(30s)) << "the six nodes did not link each other";

  // Stops and starts at these message counts; the stopped periods of nodes 0 and 1, and of
  // 1 and 2, overlap.
  const std::map<int, std::pair<const char*, int>> schedule = {
      {100, {"stop", 0}}, {200, {"stop", 1}},  {300, {"start", 0}},
      {400, {"stop", 2}}, {500, {"start", 1}}, {600, {"start", 2}},
  };
  std::mt19937 random(20240601);
  for (int serial = 0; serial < kMessages; ++serial) {
    if (auto step = schedule.find(serial); step != schedule.end()) {
      const auto& [action, node] = step->second;
      if (std::string_view(action) == "stop") {
        ASSERT_TRUE(churn.stop(node)) << "stop " << node << " at " << serial;
      } else {
        ASSERT_TRUE(churn.start(node)) << "start " << node << " at " << serial;
      }
    }
    if (serial == 800) {
      // The restarted nodes have been found and linked again by everyone.
      ASSERT_TRUE(churn.fully_linked(30s)) << "the restarted nodes did not link again";
    }
    int sender = static_cast<int>(random() % kNodes);
    while (!churn.running(sender)) {
      sender = (sender + 1) % kNodes;
    }
    ASSERT_TRUE(churn.send(sender, serial)) << "send " << serial << " from " << sender;
  }
  ASSERT_TRUE(churn.all_expected_arrived(30s));

  ::testing::Test::RecordProperty("expected_deliveries", churn.expected_deliveries());
  EXPECT_GE(churn.expected_deliveries(), kMessages) << "too few messages were expected anywhere";
  for (int node = 0; node < 3; ++node) {
    EXPECT_GT(churn.expected_after_restart(node), 0) << "node " << node << " after its restart";
  }
  for (int node = 0; node < kNodes; ++node) {
    const auto received = churn.process(node).received();
    for (const auto& id : churn.expected(node)) {
      auto found = received.find(id);
      EXPECT_TRUE(found != received.end() && found->second == 1)
          << "node " << node << ": message " << id << " arrived "
          << (found == received.end() ? 0 : found->second) << " times";
    }
    for (const auto& [id, count] : received) {
      EXPECT_LE(count, 1) << "node " << node << ": message " << id << " arrived twice";
      EXPECT_TRUE(churn.sent().contains(id)) << "node " << node << ": unknown message " << id;
    }
  }
}

}  // namespace
}  // namespace pexil::testing
