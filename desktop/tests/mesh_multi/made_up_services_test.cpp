// One host on the link announces 1,024 made-up nearby services and announces them again every
// four seconds, from a raw UDP socket of the test; meanwhile two pexil-headless nodes find
// each other over real multicast DNS and link.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "mdns/dns_message.hpp"
#include "mesh/limits.hpp"
#include "mesh_wait.hpp"
#include "private_namespace.hpp"

namespace pexil::testing {
namespace {

using namespace std::chrono_literals;
using namespace pexil::mdns;

constexpr int kServices = 1024;
constexpr int kServicesPerPacket = 32;
constexpr auto kRound = 4s;
// The flooding host: another loopback address, so that the nodes hear it as a host of its own.
constexpr const char* kFloodSource = "127.0.1.9";

DnsName name(const std::string& text) {
  return name_from_text(text).value();
}

ResourceRecord record(const DnsName& owner, std::uint16_t type, RecordData data,
                      bool flush = true) {
  return ResourceRecord{owner, type, rr::kClassIn, flush, 120, std::move(data)};
}

// One response announcing services [first, first + count): for each, the pointer from the
// service type, its service record naming a host of its own, its text record and the host's
// address. The addresses are of a documentation network that no route leads to, so every
// dial to them fails at once.
std::vector<std::uint8_t> announcement(int first, int count) {
  Message message;
  message.flags = kFlagResponse | kFlagAuthoritative;
  const DnsName type = name("_pexil._tcp.local.");
  for (int i = first; i < first + count; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "f0000000%04x", i);
    const DnsName instance = name(std::string(id) + "._pexil._tcp.local.");
    const DnsName host = name(std::string(id) + ".local.");
    message.answers.push_back(record(type, rr::kPtr, PtrData{instance}, false));
    message.answers.push_back(record(instance, rr::kSrv, SrvData{0, 0, 7777, host}));
    message.answers.push_back(
        record(instance, rr::kTxt,
               TxtData{{std::string("id=") + id, "nick=ghost", "chans=n_" + std::to_string(i)}}));
    message.answers.push_back(
        record(host, rr::kA, Ipv4Data{{192, 0, 2, static_cast<std::uint8_t>(1 + i % 250)}}));
  }
  return encode_message(message).value();
}

// Sends every announcement once per round from the flooding host until stopped.
class Flood {
 public:
  Flood() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(5353);
    ::inet_pton(AF_INET, kFloodSource, &from.sin_addr);
    bound_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    in_addr interface {};
    ::inet_pton(AF_INET, kFloodSource, &interface);
    ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
    for (int first = 0; first < kServices; first += kServicesPerPacket) {
      packets_.push_back(announcement(first, kServicesPerPacket));
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
  }
  bool bound() const { return bound_; }
  int rounds() const { return rounds_; }

 private:
  void run() {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    while (!stop_) {
      const auto round_start = std::chrono::steady_clock::now();
      // Spread over the round, as a host re-announcing its services would.
      const auto gap = kRound / static_cast<int>(packets_.size());
      for (const auto& packet : packets_) {
        ::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group),
                 sizeof group);
        std::this_thread::sleep_for(gap);
        if (stop_) {
          return;
        }
      }
      ++rounds_;
      std::this_thread::sleep_until(round_start + kRound);
    }
  }

  int socket_ = -1;
  bool bound_ = false;
  std::vector<std::vector<std::uint8_t>> packets_;
  std::atomic<bool> stop_{false};
  std::atomic<int> rounds_{0};
  std::thread thread_;
};

// The made-up ids that have an entry in the node's table: "no link to that peer", where an
// id without one answers "no such peer".
std::set<std::string> made_up_entries(LiveNode& node) {
  std::set<std::string> kept;
  for (int i = 0; i < kServices; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "f0000000%04x", i);
    auto answer = node.call("mesh_send_to", {{"peer", id}, {"t", "x"}, {"d", 1}});
    if (answer && answer->value("err", "") == "no link to that peer") {
      kept.insert(id);
    }
  }
  return kept;
}

TEST(MeshMadeUpServices, RealNodesLinkWhileOneHostReannouncesAThousandMadeUpServices) {
  ASSERT_TRUE(in_private_namespace());
  LiveNode ann_process(PEXIL_HEADLESS_PATH);
  LiveNode bob_process(PEXIL_HEADLESS_PATH);
  auto flood = std::make_unique<Flood>();
  ASSERT_TRUE(flood->bound());
  // The made-up services reach the nodes' caches and tables first.
  const std::string ann = ann_process.start("ann");
  ASSERT_FALSE(ann.empty());
  std::this_thread::sleep_for(kRound + 1s);
  const std::string bob = bob_process.start("bob");
  ASSERT_FALSE(bob.empty());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for_lists({&ann_process, &bob_process}, {{bob}, {ann}}, 30s));
  ::testing::Test::RecordProperty(
      "linked_after_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - started)
                                              .count()));
  EXPECT_GE(flood->rounds(), 1);
  // No made-up service is listed: none of them could be linked.
  EXPECT_EQ(ann_process.peer_ids(), std::set<std::string>{bob});

  // The table holds no more of them than one host's share. Asked one id at a time, so the
  // flood ends first and the answers are taken until two rounds of them agree.
  flood.reset();
  std::set<std::string> kept;
  std::set<std::string> again = made_up_entries(ann_process);
  for (int round = 0; round < 5 && kept != again; ++round) {
    kept = std::exchange(again, made_up_entries(ann_process));
  }
  ASSERT_EQ(kept, again) << "the table kept changing after the flood ended";
  EXPECT_GE(kept.size(), 1u) << "the made-up services never reached the node";
  EXPECT_LE(kept.size(), mesh::kMaxPeersPerHost);
}

}  // namespace
}  // namespace pexil::testing
