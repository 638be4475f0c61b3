// A node (`pexil-headless`) against a host that sends crafted multicast DNS from a raw socket:
// a record from another host that borrows this host's loopback is not dialled, and a storm of
// address records that repeat what the node knows neither grows its memory nor keeps a real
// peer from linking.

#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mdns/dns_message.hpp"
#include "mdns/multicast_socket.hpp"
#include "mesh/limits.hpp"
#include "mesh_wait.hpp"
#include "netns_guard.hpp"
#include "peer_namespace.hpp"
#include "test_records.hpp"

namespace pexil::mdns {
namespace {

using namespace std::chrono_literals;
using pexil::testing::LiveNode;
using pexil::testing::wait_for_lists;
using testing::ipv4_address;
using testing::kPeerSide;
using testing::kThisSide;
using testing::PeerNamespace;
using testing::record;

constexpr const char* kType = "_pexil._tcp.local.";

// A node's announcement: PTR, SRV and TXT, and the host's A record when given.
std::vector<std::uint8_t> announcement_bytes(const std::string& id, const std::string& host,
                                             std::uint16_t port, std::optional<Ipv4Data> address) {
  const std::string full = id + "." + kType;
  Message message;
  message.flags = kFlagResponse | kFlagAuthoritative;
  message.answers = {
      record(kType, rr::kPtr, 4500, PtrData{name_from_text(full).value()}),
      record(full, rr::kSrv, 120, SrvData{0, 0, port, name_from_text(host).value()}),
      record(full, rr::kTxt, 4500, TxtData{{"id=" + id, "nick=x", "chans="}}),
  };
  if (address) {
    message.answers.push_back(record(host, rr::kA, 120, *address));
  }
  return encode_message(message).value();
}

// A listening TCP socket and its port.
struct Listener {
  Fd socket;
  std::uint16_t port = 0;
};

Listener listen_on(Fd socket) {
  Listener listener{std::move(socket)};
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (listener.socket.valid() && ::listen(listener.socket.get(), 16) == 0 &&
      ::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    listener.port = ntohs(bound.sin_port);
  }
  return listener;
}

bool connection_arrives(const Listener& listener, std::chrono::milliseconds limit) {
  pollfd fd{listener.socket.get(), POLLIN, 0};
  return ::poll(&fd, 1, static_cast<int>(limit.count())) > 0;
}

TEST(HostileHostTest, ARecordFromAnotherHostThatBorrowsThisHostsLoopbackIsNotDialled) {
  PEXIL_REQUIRE_PRIVATE_NETNS();
  PeerNamespace peer;
  ASSERT_TRUE(peer.ready());
  // Where a borrowed record would send the node: a service on its own loopback.
  Fd own(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in loopback = ipv4_address("127.0.0.1", 0);
  ASSERT_EQ(::bind(own.get(), reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback), 0);
  const Listener local = listen_on(std::move(own));
  // The other host's own service, which its record may rightly point at.
  const Listener remote = listen_on(peer.socket(SOCK_STREAM, kPeerSide, 0));
  ASSERT_NE(local.port, 0);
  ASSERT_NE(remote.port, 0);

  LiveNode node(PEXIL_HEADLESS_PATH);
  ASSERT_FALSE(node.start("ann").empty());
  const Fd sender = peer.socket(SOCK_DGRAM, kPeerSide, kMdnsPort);
  ASSERT_TRUE(sender.valid());
  const auto borrowed = announcement_bytes("7a7b7c7d7e01", "7a7b7c7d7e01.local.", local.port,
                                           Ipv4Data{{127, 0, 0, 1}});
  const auto genuine = announcement_bytes("7a7b7c7d7e02", "7a7b7c7d7e02.local.", remote.port,
                                          Ipv4Data{{10, 99, 0, 2}});
  const sockaddr_in to = ipv4_address(kThisSide, kMdnsPort);
  auto send = [&](const std::vector<std::uint8_t>& bytes) {
    ::sendto(sender.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  };
  // The borrowed record goes first every time, so by the time the genuine one is dialled
  // the borrowed one has been heard as often.
  bool dialled = false;
  for (int attempt = 0; attempt < 40 && !dialled; ++attempt) {
    send(borrowed);
    send(genuine);
    dialled = connection_arrives(remote, 500ms);
  }
  ASSERT_TRUE(dialled) << "the node never dialled the other host's own address";
  send(borrowed);
  EXPECT_FALSE(connection_arrives(local, 2s)) << "the node dialled its own loopback";
}

// This process's child running pexil-headless, the first found; 0 when none.
pid_t headless_child() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (pid.find_first_not_of("0123456789") != std::string::npos || !std::getline(stat, line)) {
      continue;
    }
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (line.find("(pexil-headless)") != std::string::npos && parent == ::getpid()) {
      return static_cast<pid_t>(std::stol(pid));
    }
  }
  return 0;
}

// The process's resident memory in bytes.
std::size_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stoul(line.substr(6)) * 1024;
    }
  }
  return 0;
}

// One address record for the host that every made-up instance points at, 35 bytes in all.
constexpr std::uint8_t kStormPacket[] = {
    0x00, 0x00,                        // id
    0x84, 0x00,                        // response, authoritative
    0x00, 0x00,                        // no questions
    0x00, 0x01,                        // one answer
    0x00, 0x00, 0x00, 0x00,            // no authority or additional records
    0x01, 'h',                         // "h"
    0x05, 'l',  'o',  'c',  'a', 'l',  // "local"
    0x00,                              // root
    0x00, 0x01,                        // type A
    0x80, 0x01,                        // cache-flush, class IN
    0x00, 0x00, 0x00, 0x78,            // TTL 120 s
    0x00, 0x04,                        // data length
    127,  0,    0,    1,               // address
};
static_assert(sizeof kStormPacket == 35);

// What the storm may add to the node's resident memory.
constexpr std::size_t kStormGrowthLimit = 50u << 20;
// More made-up nodes than the peer table holds: their entries give way to the real peer.
constexpr std::size_t kMadeUpInstances = 1300;
static_assert(kMadeUpInstances > mesh::kMaxPeers);
constexpr int kStormPacketsPerSecond = 200;
constexpr auto kStormLength = 15s;

TEST(HostileHostTest, AnAddressStormForMadeUpInstancesNeitherGrowsMemoryNorKeepsARealPeerOut) {
  PEXIL_REQUIRE_PRIVATE_NETNS();
  LiveNode ann(PEXIL_HEADLESS_PATH);
  const std::string ann_id = ann.start("ann");
  ASSERT_FALSE(ann_id.empty());
  const pid_t ann_pid = headless_child();
  ASSERT_NE(ann_pid, 0);

  auto crafted = MulticastSocket::open(IpFamily::kV4);
  ASSERT_TRUE(crafted.ok()) << crafted.error();
  const unsigned lo = if_nametoindex("lo");
  const std::array<std::uint8_t, 4> source{127, 0, 0, 1};
  // Made-up instances whose service records all name the host h.local; nothing listens on
  // port 9, so each dial the node makes is refused at once.
  for (std::size_t i = 0; i < kMadeUpInstances; ++i) {
    char id[13];
    std::snprintf(id, sizeof id, "8a8b8c%06zx", i);
    ASSERT_TRUE(
        crafted->send_multicast(announcement_bytes(id, "h.local.", 9, std::nullopt), lo, source)
            .ok());
    if (i % 50 == 49) {
      std::this_thread::sleep_for(20ms);  // room for the node to read them
    }
  }
  ASSERT_TRUE(crafted->send_multicast(kStormPacket, lo, source).ok());
  std::this_thread::sleep_for(2s);
  const std::size_t before = resident_bytes(ann_pid);
  ASSERT_NE(before, 0u);

  std::atomic<bool> storming = true;
  std::thread storm([&] {
    auto next = std::chrono::steady_clock::now();
    while (storming) {
      (void)crafted->send_multicast(kStormPacket, lo, source);
      next += std::chrono::microseconds(1000000 / kStormPacketsPerSecond);
      std::this_thread::sleep_until(next);
    }
  });
  const auto storm_start = std::chrono::steady_clock::now();
  LiveNode bob(PEXIL_HEADLESS_PATH);
  const std::string bob_id = bob.start("bob");
  const bool linked = !bob_id.empty() && wait_for_lists({&ann, &bob}, {{bob_id}, {ann_id}}, 30s);
  std::this_thread::sleep_until(storm_start + kStormLength);
  const std::size_t after = resident_bytes(ann_pid);
  storming = false;
  storm.join();

  EXPECT_TRUE(linked) << "a real peer did not link during the storm";
  EXPECT_LT(after, before + kStormGrowthLimit)
      << "resident memory went from " << before << " to " << after << " bytes";
}

}  // namespace
}  // namespace pexil::mdns
