/*
 * Builds the list of interfaces the responder serves from the system's address list. Each address
 * entry of an interface that is up, multicast-capable and not point-to-point is merged by
 * interface index into one NetInterface, which gains that address and the subnet derived from the
 * entry's netmask. Interfaces left with no IPv4 or IPv6 address are dropped. Addresses and subnets
 * are sorted, so the result does not depend on the order in which the system lists its entries.
 */
#include "mdns/interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace pexil::mdns {

// Compares every field; `addresses` is compared through its v4 and v6 lists, because
// InterfaceAddresses declares no equality of its own.
bool NetInterface::operator==(const NetInterface& other) const {
  return index == other.index && name == other.name && addresses.v4 == other.addresses.v4 &&
         addresses.v6 == other.addresses.v6 && subnets == other.subnets &&
         loopback == other.loopback;
}

namespace {

// The number of leading one bits of a netmask.
unsigned prefix_length_of(const std::uint8_t* mask, std::size_t size) {
  unsigned length = 0;
  for (std::size_t i = 0; i < size; ++i) {
    for (int bit = 7; bit >= 0 && (mask[i] >> bit & 1) != 0; --bit) {
      ++length;
    }
    if (mask[i] != 0xFF) {
      break;
    }
  }
  return length;
}

}  // namespace

Result<std::vector<NetInterface>> scan_interfaces() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    return fail(os_error_text(errno));
  }
  // Hands the list that getifaddrs allocated to freeifaddrs on every return path below.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
  std::map<unsigned, NetInterface> found;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // An entry may come without an address; it has nothing to contribute.
    if (entry->ifa_addr == nullptr) {
      continue;
    }
    const unsigned flags = entry->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_MULTICAST) == 0 || (flags & IFF_POINTOPOINT) != 0) {
      continue;
    }
    // Entries are keyed by index, so the several address entries listed for one interface merge
    // into one NetInterface. A name that no longer resolves (index 0) is skipped.
    const unsigned index = if_nametoindex(entry->ifa_name);
    if (index == 0) {
      continue;
    }
    // The entry is created here even for an address family other than IPv4 and IPv6. Such an
    // interface keeps empty address lists, and the filter below removes it.
    NetInterface& item = found[index];
    item.index = index;
    item.name = entry->ifa_name;
    item.loopback = (flags & IFF_LOOPBACK) != 0;
    const sockaddr* mask = entry->ifa_netmask;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      Ipv4Data data;
      std::memcpy(data.bytes.data(), &address->sin_addr, 4);
      item.addresses.v4.push_back(data);
      // Without an IPv4 netmask the address counts as a /32, a subnet holding only itself.
      unsigned prefix = 32;
      if (mask != nullptr && mask->sa_family == AF_INET) {
        const auto* bits = reinterpret_cast<const sockaddr_in*>(mask);
        prefix = prefix_length_of(reinterpret_cast<const std::uint8_t*>(&bits->sin_addr), 4);
      }
      item.subnets.push_back(Subnet{IpAddress::v4(data.bytes), prefix});
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      Ipv6Data data;
      std::memcpy(data.bytes.data(), &address->sin6_addr, 16);
      item.addresses.v6.push_back(data);
      unsigned prefix = 128;
      if (mask != nullptr && mask->sa_family == AF_INET6) {
        const auto* bits = reinterpret_cast<const sockaddr_in6*>(mask);
        prefix = prefix_length_of(reinterpret_cast<const std::uint8_t*>(&bits->sin6_addr), 16);
      }
      item.subnets.push_back(Subnet{IpAddress::v6(data.bytes), prefix});
    }
  }
  std::vector<NetInterface> interfaces;
  // std::map iterates in key order, so the result is ordered by interface index.
  for (auto& [index, item] : found) {
    if (item.addresses.v4.empty() && item.addresses.v6.empty()) {
      continue;
    }
    auto order = [](const auto& a, const auto& b) { return a.bytes < b.bytes; };
    std::sort(item.addresses.v4.begin(), item.addresses.v4.end(), order);
    std::sort(item.addresses.v6.begin(), item.addresses.v6.end(), order);
    std::sort(item.subnets.begin(), item.subnets.end());
    interfaces.push_back(std::move(item));
  }
  return interfaces;
}

}  // namespace pexil::mdns
