/*
 * Judges datagrams and address records by address alone, against the subnets that scan_interfaces
 * reports. It decides whether a datagram's source is on the link it arrived on, and whether the
 * datagram came from this host. It also decides whether an address in a received A or AAAA record
 * is one no other host could own. All checks read IpAddress bytes in network order. An IPv4-mapped
 * IPv6 address is reduced to its IPv4 form before the IPv4 rules apply to it.
 */
#include "mdns/link_check.hpp"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace pexil::mdns {
namespace {

using Family = IpAddress::Family;

// Whether the first `prefix_length` bits of the two addresses (of one family) agree.
bool same_prefix(const IpAddress& a, const IpAddress& b, unsigned prefix_length) {
  // Compares whole bytes first, then masks the high bits that remain in the next byte. Example:
  // prefix 20 compares bytes 0 and 1, then byte 2 under mask 0xF0. Prefix 0 compares nothing and
  // matches any address, and a full-length prefix returns before the byte past the end is read.
  const unsigned whole = prefix_length / 8;
  if (!std::equal(a.bytes.begin(), a.bytes.begin() + whole, b.bytes.begin())) {
    return false;
  }
  const unsigned rest = prefix_length % 8;
  if (rest == 0) {
    return true;
  }
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

bool link_local(const IpAddress& address) {
  if (address.family == Family::kV4) {
    return address.bytes[0] == 169 && address.bytes[1] == 254;
  }
  return address.bytes[0] == 0xFE && (address.bytes[1] & 0xC0) == 0x80;
}

// ::ffff:a.b.c.d as a.b.c.d; none for any other address.
std::optional<IpAddress> mapped_v4(const IpAddress& address) {
  // The first 80 bits zero and the next 16 bits one mark an IPv4-mapped address; its last four
  // bytes are the IPv4 address.
  static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (address.family != Family::kV6 ||
      !std::equal(std::begin(kPrefix), std::end(kPrefix), address.bytes.begin())) {
    return std::nullopt;
  }
  return IpAddress::v4(
      {address.bytes[12], address.bytes[13], address.bytes[14], address.bytes[15]});
}

bool unownable_v4(const IpAddress& address, const std::vector<NetInterface>& interfaces) {
  const auto& b = address.bytes;
  if (b[0] == 0 || b[0] == 127 || (b[0] & 0xF0) == 0xE0) {
    return true;  // "this network", loopback, multicast
  }
  if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) {
    return true;
  }
  for (const auto& interface : interfaces) {
    for (const auto& subnet : interface.subnets) {
      // A /31 or /32 has no broadcast address (RFC 3021).
      if (subnet.address.family != Family::kV4 || subnet.prefix_length >= 31 ||
          !same_prefix(subnet.address, address, subnet.prefix_length)) {
        continue;
      }
      // The address shares the subnet's prefix, so it is rejected only when every host bit after
      // the prefix is one. Example: in a /24, only x.y.z.255 passes this test.
      bool host_bits_all_ones = true;
      for (unsigned bit = subnet.prefix_length; bit < 32; ++bit) {
        host_bits_all_ones = host_bits_all_ones && (b[bit / 8] >> (7 - bit % 8) & 1) != 0;
      }
      if (host_bits_all_ones) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<IpAddress> address_of(const sockaddr_storage& source) {
  if (source.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&source);
    std::array<std::uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &v4->sin_addr, 4);
    return IpAddress::v4(bytes);
  }
  if (source.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&source);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &v6->sin6_addr, 16);
    return IpAddress::v6(bytes);
  }
  return std::nullopt;
}

bool on_link(const IpAddress& source, const NetInterface& arrived_on) {
  // A link-local source is heard on any interface, whether or not that interface lists a subnet
  // containing it.
  if (arrived_on.loopback || link_local(source)) {
    return true;
  }
  return std::any_of(arrived_on.subnets.begin(), arrived_on.subnets.end(), [&](const Subnet& s) {
    return s.address.family == source.family && same_prefix(s.address, source, s.prefix_length);
  });
}

bool from_this_host(const IpAddress& source, const NetInterface& arrived_on,
                    const std::vector<NetInterface>& interfaces) {
  if (arrived_on.loopback) {
    return true;
  }
  // Checks the addresses of every interface, not only the one the packet arrived on, so a packet
  // from any of the host's own addresses counts as ours.
  return std::any_of(interfaces.begin(), interfaces.end(), [&](const NetInterface& interface) {
    return std::any_of(interface.subnets.begin(), interface.subnets.end(),
                       [&](const Subnet& s) { return s.address == source; });
  });
}

bool unownable_by_another_host(const IpAddress& address,
                               const std::vector<NetInterface>& interfaces) {
  if (address.family == Family::kV4) {
    return unownable_v4(address, interfaces);
  }
  if (auto v4 = mapped_v4(address)) {
    return unownable_v4(*v4, interfaces);
  }
  const auto& b = address.bytes;
  // zero_head covers bytes 0 to 14; with byte 15 equal to 0 or 1 the address is :: or ::1.
  const bool zero_head = std::all_of(b.begin(), b.begin() + 15, [](auto x) { return x == 0; });
  // ::, ::1, ff00::/8
  return (zero_head && b[15] <= 1) || b[0] == 0xFF;
}

void drop_unownable_addresses(Message& response, const std::vector<NetInterface>& interfaces) {
  // Only the answer and additional sections are filtered. Authority records, and records that are
  // neither A nor AAAA, stay.
  for (auto* section : {&response.answers, &response.additionals}) {
    std::erase_if(*section, [&](const ResourceRecord& record) {
      if (const auto* v4 = std::get_if<Ipv4Data>(&record.data)) {
        return unownable_by_another_host(IpAddress::v4(v4->bytes), interfaces);
      }
      if (const auto* v6 = std::get_if<Ipv6Data>(&record.data)) {
        return unownable_by_another_host(IpAddress::v6(v6->bytes), interfaces);
      }
      return false;
    });
  }
}

}  // namespace pexil::mdns
