#pragma once
// One UDP socket on port 5353 for one address family, shared with every other responder
// on the host (SO_REUSEADDR and SO_REUSEPORT), with multicast loop on so that responders
// on the same host hear each other.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace pexil::mdns {

inline constexpr std::uint16_t kMdnsPort = 5353;

enum class IpFamily { kV4, kV6 };

struct Datagram {
  std::vector<std::uint8_t> bytes;
  unsigned interface_index = 0;
  sockaddr_storage source{};
  std::uint16_t source_port = 0;
};

class MulticastSocket {
 public:
  static Result<MulticastSocket> open(IpFamily family);

  IpFamily family() const { return family_; }
  int fd() const { return fd_.get(); }

  // Joins 224.0.0.251 or ff02::fb on the interface.
  Result<void> join(unsigned interface_index);
  void leave(unsigned interface_index);
  // Sends to the group out of one interface. IPv4 takes `source` as the source address:
  // without it the kernel may send from 0.0.0.0 on loopback, which peers drop.
  Result<void> send_multicast(std::span<const std::uint8_t> bytes, unsigned interface_index,
                              const std::optional<std::array<std::uint8_t, 4>>& source);
  Result<void> send_to(std::span<const std::uint8_t> bytes, const sockaddr_storage& destination);
  // The next waiting datagram; none when nothing is waiting.
  std::optional<Datagram> receive();

 private:
  MulticastSocket(IpFamily family, Fd fd) : family_(family), fd_(std::move(fd)) {}
  IpFamily family_;
  Fd fd_;
};

}  // namespace pexil::mdns
