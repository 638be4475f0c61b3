#pragma once
// A second host for the tests: a network namespace of its own, joined to the test's
// namespace by a veth pair. This side is pxtlink0 (10.99.0.1/24), the peer's pxtlink1
// (10.99.0.2/24). The peer also owns 192.168.77.7 on its loopback, an address beyond the
// link that this side reaches through the peer as its router: packets from it arrive on
// pxtlink0 as from a host off the link. The namespace lives as long as a child process
// (`unshare --net`) that this object ends.

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/fd.hpp"
#include "child_process.hpp"

namespace pexil::mdns::testing {

inline constexpr const char* kThisSide = "10.99.0.1";
inline constexpr const char* kPeerSide = "10.99.0.2";
inline constexpr const char* kOffLink = "192.168.77.7";

class PeerNamespace {
 public:
  PeerNamespace();
  // Whether the namespace and the link between them are in place.
  bool ready() const { return ready_; }
  // Runs a shell command inside the peer's namespace; true when it exits 0.
  bool run(const std::string& command) const;
  // A socket of the peer's (AF_INET, `type`), bound to the address and port (0: any port).
  Fd socket(int type, const char* address, std::uint16_t port) const;

 private:
  pexil::testing::ChildProcess holder_;
  bool ready_ = false;
};

sockaddr_in ipv4_address(const char* text, std::uint16_t port);

}  // namespace pexil::mdns::testing
