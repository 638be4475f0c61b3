#pragma once
// The interfaces the responder serves: up, multicast-capable (loopback too when it carries
// the MULTICAST flag), not point-to-point, with at least one address.

#include <string>
#include <vector>

#include "mdns/publisher.hpp"

namespace pexil::mdns {

struct NetInterface {
  unsigned index = 0;
  std::string name;
  InterfaceAddresses addresses;
  bool operator==(const NetInterface& other) const;
};

// Fails with the system's text when the interface list cannot be read.
Result<std::vector<NetInterface>> scan_interfaces();

}  // namespace pexil::mdns
