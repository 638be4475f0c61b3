/*
 * Builds a second network namespace for tests, held open by an `unshare --net sleep 3600` child,
 * and wires it to the test's namespace with a veth pair. The constructor waits until the child's
 * namespace differs from the test's own. It then adds the pair with pxtlink1 placed inside the
 * peer, addresses both ends, and routes the off-link /24 through the peer. `ready_` turns true
 * only when every step succeeds. `run` and `socket` both reach the peer through the child's pid,
 * so they need the holder still alive.
 */
#include "peer_namespace.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "netns_guard.hpp"

namespace pexil::mdns::testing {
namespace {

// Reads the /proc link that names a process's network namespace. The error_code overload does not
// throw, so an unreadable link yields an empty string.
std::string namespace_of(const std::string& process) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + process + "/ns/net", error).string();
}

}  // namespace

sockaddr_in ipv4_address(const char* text, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is stored in network byte order; `inet_pton` writes the address straight into
  // `sin_addr`.
  address.sin_port = htons(port);
  inet_pton(AF_INET, text, &address.sin_addr);
  return address;
}

PeerNamespace::PeerNamespace() : holder_({"unshare", "--net", "sleep", "3600"}) {
  if (!holder_.started()) {
    return;
  }
  const std::string pid = std::to_string(holder_.pid());
  // The child is in a namespace of its own once unshare has run.
  const std::string own = namespace_of("self");
  // An empty link means the child cannot be read yet, and one equal to ours means unshare has not
  // switched yet. If neither clears, `ready_` stays false.
  if (!wait_until([&] {
        const auto theirs = namespace_of(pid);
        return !theirs.empty() && theirs != own;
      })) {
    return;
  }
  // The `&&` chain stops at the first failing command. Peer-side settings go through `run`, and
  // `pxtlink1` is moved into the peer by pid as it is created.
  ready_ = run_shell("ip link add pxtlink0 type veth peer name pxtlink1 netns " + pid) &&
           run(std::string("ip link set lo up && ip addr add ") + kOffLink + "/32 dev lo && " +
               "ip addr add " + kPeerSide + "/24 dev pxtlink1 && " +
               "ip link set pxtlink1 multicast on up && ip route add 224.0.0.0/4 dev pxtlink1") &&
           run_shell(std::string("ip addr add ") + kThisSide + "/24 dev pxtlink0 && " +
                     "ip link set pxtlink0 multicast on up && " +
                     "ip route add 192.168.77.0/24 via " + kPeerSide + " dev pxtlink0");
}

bool PeerNamespace::run(const std::string& command) const {
  // The command is wrapped in single quotes for `sh -c`.
  return run_shell("nsenter -t " + std::to_string(holder_.pid()) + " -n sh -c '" + command + "'");
}

Fd PeerNamespace::socket(int type, const char* address, std::uint16_t port) const {
  Fd made;
  // A thread's network namespace is its own: this one enters the peer's, makes the socket
  // there (where it stays) and ends, leaving the test's threads where they were.
  std::thread([&] {
    Fd space(::open(("/proc/" + std::to_string(holder_.pid()) + "/ns/net").c_str(),
                    O_RDONLY | O_CLOEXEC));
    // On failure the thread returns early and `made` stays empty.
    if (!space.valid() || ::setns(space.get(), CLONE_NEWNET) != 0) {
      return;
    }
    Fd socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in bound = ipv4_address(address, port);
    if (socket.valid() &&
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0) {
      made = std::move(socket);
    }
  }).join();
  return made;
}

}  // namespace pexil::mdns::testing
