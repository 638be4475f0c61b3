#pragma once
// What the responder's engine sends through: one multicast socket per address family. The
// poll loop hands in the real sockets; tests hand in a fake that records what is sent, so
// the engine's timing rules run on a manual clock.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "mdns/multicast_socket.hpp"

namespace pexil::mdns {

class Transport {
 public:
  virtual ~Transport() = default;

  // Whether a socket of this family is open (IPv4 always is; IPv6 when the host has it).
  virtual bool has(IpFamily family) const = 0;
  virtual Result<void> join(IpFamily family, unsigned interface_index) = 0;
  virtual void leave(IpFamily family, unsigned interface_index) = 0;
  virtual Result<void> send_multicast(IpFamily family, std::span<const std::uint8_t> bytes,
                                      unsigned interface_index,
                                      const std::optional<std::array<std::uint8_t, 4>>& source) = 0;
  virtual Result<void> send_to(IpFamily family, std::span<const std::uint8_t> bytes,
                               const sockaddr_storage& destination) = 0;
};

// The real sockets: IPv4 required, IPv6 when it opens.
class SocketTransport final : public Transport {
 public:
  static Result<SocketTransport> open();

  // The socket of this family, for the loop to poll and read; null when not open.
  MulticastSocket* socket(IpFamily family);

  bool has(IpFamily family) const override;
  Result<void> join(IpFamily family, unsigned interface_index) override;
  void leave(IpFamily family, unsigned interface_index) override;
  Result<void> send_multicast(IpFamily family, std::span<const std::uint8_t> bytes,
                              unsigned interface_index,
                              const std::optional<std::array<std::uint8_t, 4>>& source) override;
  Result<void> send_to(IpFamily family, std::span<const std::uint8_t> bytes,
                       const sockaddr_storage& destination) override;

 private:
  SocketTransport(MulticastSocket v4, std::optional<MulticastSocket> v6)
      : v4_(std::move(v4)), v6_(std::move(v6)) {}
  MulticastSocket v4_;
  std::optional<MulticastSocket> v6_;
};

}  // namespace pexil::mdns
