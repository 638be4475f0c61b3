#pragma once
// Who may be heard, and which addresses another host may hand out (RFC 6762 section 11).
// Multicast DNS speaks for one link only: a packet whose source lies beyond the link came
// through a router or was forged, and an address record naming this host's loopback, or an
// address no host can own, would make the node dial itself or nothing at a stranger's word.

#include <sys/socket.h>

#include <optional>
#include <vector>

#include "mdns/dns_message.hpp"
#include "mdns/interfaces.hpp"
#include "mdns/responder.hpp"

namespace pexil::mdns {

// The address of a datagram's source; none for a family other than IPv4 and IPv6.
std::optional<IpAddress> address_of(const sockaddr_storage& source);

// Whether a packet from `source` that arrived on the interface comes from the local link:
// the source is link-local (169.254.0.0/16, fe80::/10) or lies in a subnet of that interface.
// Everything that arrives on a loopback interface was sent by this host and is heard.
bool on_link(const IpAddress& source, const NetInterface& arrived_on);

// Whether the packet was sent by this host: it arrived over loopback, or its source is one of
// the host's own addresses (a multicast packet of ours, looped back).
bool from_this_host(const IpAddress& source, const NetInterface& arrived_on,
                    const std::vector<NetInterface>& interfaces);

// Whether no other host on the link could own the address: loopback, unspecified ("this
// network", 0.0.0.0/8), multicast, the limited broadcast address or the broadcast address of
// one of the host's subnets, IPv4-mapped forms included.
bool unownable_by_another_host(const IpAddress& address,
                               const std::vector<NetInterface>& interfaces);

// Takes out of a response from another host the address records that give such addresses.
void drop_unownable_addresses(Message& response, const std::vector<NetInterface>& interfaces);

}  // namespace pexil::mdns
