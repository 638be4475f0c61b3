/*
 * Opens and drives one UDP socket on port 5353 for one address family. open makes the socket
 * nonblocking and shares the port with other sockets. It sets hop limits and multicast loop, asks
 * the kernel to report the arrival interface, and binds to the wildcard address. join and leave
 * then add or remove group membership per interface. send_multicast selects the outgoing interface
 * before each send. receive reads one datagram and fills in its arrival interface and source port
 * from the kernel's data.
 */
#include "mdns/multicast_socket.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pexil::mdns {
namespace {

// Larger than any UDP payload a 16-bit length allows, so recvmsg never cuts a datagram short.
constexpr std::size_t kReceiveBuffer = 65536;

in_addr group_v4() {
  in_addr group{};
  inet_pton(AF_INET, "224.0.0.251", &group);
  return group;
}

in6_addr group_v6() {
  in6_addr group{};
  inet_pton(AF_INET6, "ff02::fb", &group);
  return group;
}

Result<void> set_int(int fd, int level, int option, int value) {
  if (setsockopt(fd, level, option, &value, sizeof value) != 0) {
    return fail(os_error_text(errno));
  }
  return {};
}

}  // namespace

Result<MulticastSocket> MulticastSocket::open(IpFamily family) {
  const int domain = family == IpFamily::kV4 ? AF_INET : AF_INET6;
  // With SOCK_NONBLOCK, recvmsg returns at once when nothing is waiting, and receive then reports
  // none.
  Fd fd(::socket(domain, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!fd.valid()) {
    return fail(os_error_text(errno));
  }
  Result<void> set;
  // Both options are set before bind, so several sockets can hold port 5353 at the same time.
  for (int option : {SO_REUSEADDR, SO_REUSEPORT}) {
    if (!(set = set_int(fd.get(), SOL_SOCKET, option, 1))) {
      return std::move(set).take_error();
    }
  }
  int bound = -1;
  if (family == IpFamily::kV4) {
    // IP_PKTINFO makes recvmsg deliver the arrival interface. Multicast and unicast sends both
    // carry TTL 255, and loop lets this host hear its own multicast.
    for (auto [option, value] : {std::pair{IP_PKTINFO, 1}, std::pair{IP_MULTICAST_TTL, 255},
                                 std::pair{IP_TTL, 255}, std::pair{IP_MULTICAST_LOOP, 1}}) {
      if (!(set = set_int(fd.get(), IPPROTO_IP, option, value))) {
        return std::move(set).take_error();
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kMdnsPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The bind result is kept and checked after both family branches.
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    // IPV6_V6ONLY keeps IPv4 traffic off this socket, leaving it to the IPv4 socket.
    // IPV6_RECVPKTINFO supplies the arrival interface.
    for (auto [option, value] :
         {std::pair{IPV6_V6ONLY, 1}, std::pair{IPV6_RECVPKTINFO, 1},
          std::pair{IPV6_MULTICAST_HOPS, 255}, std::pair{IPV6_UNICAST_HOPS, 255},
          std::pair{IPV6_MULTICAST_LOOP, 1}}) {
      if (!(set = set_int(fd.get(), IPPROTO_IPV6, option, value))) {
        return std::move(set).take_error();
      }
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(kMdnsPort);
    address.sin6_addr = in6addr_any;
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0) {
    return fail(os_error_text(errno));
  }
  return MulticastSocket(family, std::move(fd));
}

Result<void> MulticastSocket::join(unsigned interface_index) {
  int done = -1;
  if (family_ == IpFamily::kV4) {
    ip_mreqn request{};
    request.imr_multiaddr = group_v4();
    // ip_mreqn picks the interface by index; imr_address stays zero.
    request.imr_ifindex = static_cast<int>(interface_index);
    done = setsockopt(fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
  } else {
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = group_v6();
    request.ipv6mr_interface = interface_index;
    done = setsockopt(fd(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request);
  }
  // A membership kept from before a rescan is still good.
  if (done != 0 && errno != EADDRINUSE) {
    return fail(os_error_text(errno));
  }
  return {};
}

void MulticastSocket::leave(unsigned interface_index) {
  // The interface may already be gone, taking the membership with it: nothing to report.
  if (family_ == IpFamily::kV4) {
    ip_mreqn request{};
    request.imr_multiaddr = group_v4();
    request.imr_ifindex = static_cast<int>(interface_index);
    setsockopt(fd(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
  } else {
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = group_v6();
    request.ipv6mr_interface = interface_index;
    setsockopt(fd(), IPPROTO_IPV6, IPV6_LEAVE_GROUP, &request, sizeof request);
  }
}

// The outgoing interface is a socket option, so it stays set after this call. A later send_to with
// a multicast destination therefore leaves by the same interface.
Result<void> MulticastSocket::send_multicast(
    std::span<const std::uint8_t> bytes, unsigned interface_index,
    const std::optional<std::array<std::uint8_t, 4>>& source) {
  sockaddr_storage destination{};
  if (family_ == IpFamily::kV4) {
    ip_mreqn outgoing{};
    outgoing.imr_ifindex = static_cast<int>(interface_index);
    if (source) {
      // When no source is given, imr_address stays zero and the kernel chooses the source address.
      std::memcpy(&outgoing.imr_address, source->data(), 4);
    }
    if (setsockopt(fd(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0) {
      return fail(os_error_text(errno));
    }
    auto* address = reinterpret_cast<sockaddr_in*>(&destination);
    address->sin_family = AF_INET;
    address->sin_port = htons(kMdnsPort);
    address->sin_addr = group_v4();
  } else {
    const int index = static_cast<int>(interface_index);
    if (setsockopt(fd(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0) {
      return fail(os_error_text(errno));
    }
    auto* address = reinterpret_cast<sockaddr_in6*>(&destination);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(kMdnsPort);
    address->sin6_addr = group_v6();
    // ff02::fb is link-scoped, so the destination also names the interface through its scope id.
    address->sin6_scope_id = interface_index;
  }
  return send_to(bytes, destination);
}

Result<void> MulticastSocket::send_to(std::span<const std::uint8_t> bytes,
                                      const sockaddr_storage& destination) {
  // The address length follows from the family; every family other than AF_INET is treated as
  // IPv6.
  const socklen_t length =
      destination.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // MSG_NOSIGNAL keeps a failing send from raising SIGPIPE, so the error comes back through errno.
  const ssize_t sent = ::sendto(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&destination), length);
  if (sent < 0) {
    return fail(os_error_text(errno));
  }
  return {};
}

// Every recvmsg failure yields none, including EAGAIN on an empty nonblocking socket.
std::optional<Datagram> MulticastSocket::receive() {
  Datagram datagram;
  datagram.bytes.resize(kReceiveBuffer);
  iovec io{datagram.bytes.data(), datagram.bytes.size()};
  // 256 bytes aligned for cmsghdr, room for the pktinfo control message of either family.
  alignas(cmsghdr) char control[256];
  msghdr header{};
  header.msg_name = &datagram.source;
  header.msg_namelen = sizeof datagram.source;
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  const ssize_t received = ::recvmsg(fd(), &header, 0);
  if (received < 0) {
    return std::nullopt;
  }
  datagram.bytes.resize(static_cast<std::size_t>(received));
  // interface_index stays 0 when no pktinfo message arrived.
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      // The data is copied out because CMSG_DATA need not be aligned for in_pktinfo.
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      datagram.interface_index = static_cast<unsigned>(info.ipi_ifindex);
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      datagram.interface_index = info.ipi6_ifindex;
    }
  }
  // source_port stays 0 for a source of any other family.
  if (datagram.source.ss_family == AF_INET) {
    datagram.source_port = ntohs(reinterpret_cast<const sockaddr_in*>(&datagram.source)->sin_port);
  } else if (datagram.source.ss_family == AF_INET6) {
    datagram.source_port =
        ntohs(reinterpret_cast<const sockaddr_in6*>(&datagram.source)->sin6_port);
  }
  return datagram;
}

}  // namespace pexil::mdns
