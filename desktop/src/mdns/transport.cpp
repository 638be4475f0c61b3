/*
 * Wraps one required IPv4 multicast socket and an optional IPv6 one behind the Transport
 * interface. Each call picks the socket of the requested family and forwards to it. When IPv6 is
 * absent, join and the sends report an error, and leave does nothing.
 */
#include "mdns/transport.hpp"

namespace pexil::mdns {
namespace {

constexpr const char* kNoSocketText = "no socket of this address family";

}  // namespace

// An IPv4 failure fails the whole open. An IPv6 failure is dropped, which leaves the transport
// IPv4-only.
Result<SocketTransport> SocketTransport::open() {
  auto v4 = MulticastSocket::open(IpFamily::kV4);
  if (!v4) {
    return fail("cannot open the multicast DNS socket: " + v4.error());
  }
  std::optional<MulticastSocket> v6;
  if (auto opened = MulticastSocket::open(IpFamily::kV6)) {
    v6.emplace(std::move(opened).value());
  }
  return SocketTransport(std::move(v4).value(), std::move(v6));
}

// The pointer points into this transport, so it is valid only while the transport stays at this
// address.
MulticastSocket* SocketTransport::socket(IpFamily family) {
  if (family == IpFamily::kV4) {
    return &v4_;
  }
  return v6_ ? &*v6_ : nullptr;
}

bool SocketTransport::has(IpFamily family) const {
  return family == IpFamily::kV4 || v6_.has_value();
}

Result<void> SocketTransport::join(IpFamily family, unsigned interface_index) {
  auto* chosen = socket(family);
  // A missing family gives an error instead of a null dereference.
  return chosen ? chosen->join(interface_index) : fail(kNoSocketText);
}

void SocketTransport::leave(IpFamily family, unsigned interface_index) {
  if (auto* chosen = socket(family)) {
    chosen->leave(interface_index);
  }
}

Result<void> SocketTransport::send_multicast(
    IpFamily family, std::span<const std::uint8_t> bytes, unsigned interface_index,
    const std::optional<std::array<std::uint8_t, 4>>& source) {
  auto* chosen = socket(family);
  return chosen ? chosen->send_multicast(bytes, interface_index, source) : fail(kNoSocketText);
}

Result<void> SocketTransport::send_to(IpFamily family, std::span<const std::uint8_t> bytes,
                                      const sockaddr_storage& destination) {
  auto* chosen = socket(family);
  return chosen ? chosen->send_to(bytes, destination) : fail(kNoSocketText);
}

}  // namespace pexil::mdns
