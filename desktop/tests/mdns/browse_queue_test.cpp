// The browse channel between the responder's thread and a reader that may fall behind: one
// waiting report per instance, the latest, and never more than the bound.

#include "mdns/browse_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pexil::mdns {
namespace {

using namespace std::chrono_literals;

constexpr const char* kType = "_pexil._tcp.local.";

// Appends the service type, so "aa" becomes "aa._pexil._tcp.local.".
std::string full(const std::string& instance) {
  return instance + "." + kType;
}
BrowseEvent found(const std::string& instance) {
  return ServiceFound{kType, full(instance)};
}
BrowseEvent resolved(const std::string& instance, std::uint16_t port) {
  ResolvedService service;
  service.service_type = kType;
  service.full_name = full(instance);
  service.port = port;
  return ServiceResolved{service, {}};
}
BrowseEvent removed(const std::string& instance) {
  return ServiceRemoved{kType, full(instance)};
}

// Each event read, as "kind instance[:port]".
std::vector<std::string> drain(QueuedBrowseChannel& channel) {
  std::vector<std::string> read;
  // A zero wait returns at once when nothing is queued, so draining ends instead of blocking.
  while (auto event = channel.wait_next(0ms)) {
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, SearchStarted>) {
            read.push_back("started");
          } else if constexpr (std::is_same_v<T, SearchStopped>) {
            read.push_back("stopped");
          } else if constexpr (std::is_same_v<T, ServiceFound>) {
            // Only the first label is kept, so "aa._pexil._tcp.local." reads as "found aa".
            read.push_back("found " + e.full_name.substr(0, e.full_name.find('.')));
          } else if constexpr (std::is_same_v<T, ServiceRemoved>) {
            read.push_back("removed " + e.full_name.substr(0, e.full_name.find('.')));
          } else {
            const auto& name = e.service.full_name;
            read.push_back("resolved " + name.substr(0, name.find('.')) + ":" +
                           std::to_string(e.service.port));
          }
        },
        *event);
  }
  return read;
}

TEST(BrowseQueueTest, ANewerReportOfAnInstanceReplacesTheWaitingOneInItsPlace) {
  // Trace: resolved aa:1 and then resolved AA:2 replace found aa in its second place, removed bb
  // replaces found bb in the third, and found cc is new, so it goes last.
  QueuedBrowseChannel channel(kType);
  channel.push(SearchStarted{kType});
  channel.push(found("aa"));
  channel.push(found("bb"));
  channel.push(resolved("aa", 1));
  channel.push(resolved("AA", 2));  // DNS names compare without ASCII case
  channel.push(removed("bb"));
  channel.push(found("cc"));
  EXPECT_EQ(drain(channel),
            (std::vector<std::string>{"started", "resolved AA:2", "removed bb", "found cc"}));
  // Once read, a report waits again in order.
  channel.push(resolved("cc", 3));
  // aa was already read, so this report replaces nothing and queues behind cc's.
  channel.push(resolved("aa", 4));
  channel.stop();
  EXPECT_EQ(drain(channel),
            (std::vector<std::string>{"resolved cc:3", "resolved aa:4", "stopped"}));
}

TEST(BrowseQueueTest, AReaderThatFallsBehindFindsAtMostTheBoundAndTheNewestReports) {
  QueuedBrowseChannel channel(kType);
  channel.push(SearchStarted{kType});
  const std::size_t over = 10;
  // Each round adds a found report for a new instance and a resolved report for instance i/2,
  // which was pushed in an earlier or the same round, so only the found reports add instances: the
  // bound plus ten of them.
  for (std::size_t i = 0; i < QueuedBrowseChannel::kMaxPendingReports + over; ++i) {
    channel.push(found("n" + std::to_string(i)));
    // Repeated reports of the same instances take no room of their own.
    channel.push(resolved("n" + std::to_string(i / 2), 1));
  }
  channel.stop();
  const auto read = drain(channel);
  // The bound counts instance reports only; started and stopped come on top of it, hence the two
  // extra.
  ASSERT_EQ(read.size(), QueuedBrowseChannel::kMaxPendingReports + 2);
  EXPECT_EQ(read.front(), "started");
  EXPECT_EQ(read.back(), "stopped");
  // The last instance pushed is the newest and survives; its report is still "found" because no
  // resolved report for it was ever pushed.
  EXPECT_EQ(read[read.size() - 2],
            "found n" + std::to_string(QueuedBrowseChannel::kMaxPendingReports + over - 1));
}

}  // namespace
}  // namespace pexil::mdns
