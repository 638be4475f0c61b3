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

bool NetInterface::operator==(const NetInterface& other) const {
  return index == other.index && name == other.name && addresses.v4 == other.addresses.v4 &&
         addresses.v6 == other.addresses.v6;
}

Result<std::vector<NetInterface>> scan_interfaces() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    return fail(os_error_text(errno));
  }
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
  std::map<unsigned, NetInterface> found;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) {
      continue;
    }
    const unsigned flags = entry->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_MULTICAST) == 0 || (flags & IFF_POINTOPOINT) != 0) {
      continue;
    }
    const unsigned index = if_nametoindex(entry->ifa_name);
    if (index == 0) {
      continue;
    }
    NetInterface& item = found[index];
    item.index = index;
    item.name = entry->ifa_name;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      Ipv4Data data;
      std::memcpy(data.bytes.data(), &address->sin_addr, 4);
      item.addresses.v4.push_back(data);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      Ipv6Data data;
      std::memcpy(data.bytes.data(), &address->sin6_addr, 16);
      item.addresses.v6.push_back(data);
    }
  }
  std::vector<NetInterface> interfaces;
  for (auto& [index, item] : found) {
    if (item.addresses.v4.empty() && item.addresses.v6.empty()) {
      continue;
    }
    auto order = [](const auto& a, const auto& b) { return a.bytes < b.bytes; };
    std::sort(item.addresses.v4.begin(), item.addresses.v4.end(), order);
    std::sort(item.addresses.v6.begin(), item.addresses.v6.end(), order);
    interfaces.push_back(std::move(item));
  }
  return interfaces;
}

}  // namespace pexil::mdns
