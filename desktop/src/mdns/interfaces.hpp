#pragma once
// The interfaces the responder serves: up, multicast-capable (loopback too when it carries
// the MULTICAST flag), not point-to-point, with at least one address.

#include <compare>
#include <string>
#include <vector>

#include "mdns/publisher.hpp"

namespace pexil::mdns {

// One address of an interface with the length of its network prefix: the subnet that
// the interface reaches without a router.
struct Subnet {
  IpAddress address;
  unsigned prefix_length = 0;
  auto operator<=>(const Subnet&) const = default;
};

struct NetInterface {
  unsigned index = 0;
  std::string name;
  InterfaceAddresses addresses;
  std::vector<Subnet> subnets;  // sorted
  bool loopback = false;        // what arrives here was sent by this host
  bool operator==(const NetInterface& other) const;
};

// Fails with the system's text when the interface list cannot be read.
Result<std::vector<NetInterface>> scan_interfaces();

}  // namespace pexil::mdns
