#pragma once
// TCP sockets of the C library behind small RAII types: listen and accept, connect with a
// time-out, no-delay, duplicating a handle, shutting a socket down, read and write with
// time-outs, and the remote address.

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace pexil::net {

using Fd = pexil::Fd;

// An IPv4 or IPv6 address with its port.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  static SocketAddress ipv4(const std::uint8_t (&bytes)[4], std::uint16_t port);
  static SocketAddress ipv6(const std::uint8_t (&bytes)[16], std::uint16_t port);
  // 0.0.0.0 port 0: the address of a peer whose connection could not tell it.
  static SocketAddress unspecified_v4();
  std::uint16_t port() const;
  std::string to_string() const;
};

// A TCP listener on `address`, with address reuse and the given backlog.
Result<Fd> listen_tcp(const SocketAddress& address, int backlog);
// The port the socket is bound to.
Result<std::uint16_t> local_port(const Fd& socket);
// Blocks until a connection arrives (interrupted calls are retried).
Result<Fd> accept_connection(const Fd& listener);
// The same; on failure `out_of_resources` tells whether the system lacked descriptors or
// memory, when retrying at once would fail again.
Result<Fd> accept_connection(const Fd& listener, bool& out_of_resources);
// Connects, giving up after `timeout`; the socket comes back in blocking mode.
Result<Fd> connect_tcp(const SocketAddress& address, std::chrono::milliseconds timeout);

Result<void> set_no_delay(const Fd& socket);
Result<void> set_send_timeout(const Fd& socket, std::chrono::milliseconds timeout);
Result<void> set_receive_timeout(const Fd& socket, std::chrono::milliseconds timeout);
// Shuts both directions down: every handle of the connection sees its end.
Result<void> shutdown_both(const Fd& socket);
Result<SocketAddress> remote_address(const Fd& socket);
// Waits until the socket has bytes (or its end) to read; fails with the time-out's error
// text once `deadline` has passed.
Result<void> wait_readable(const Fd& socket, std::chrono::steady_clock::time_point deadline);

struct WriteOutcome {
  bool ok = true;
  // Some bytes went out before the failure: the stream now holds a broken piece.
  bool partial = false;
  std::string error;
};

// Writes every byte (one blocking write-all; interrupted calls are retried; never raises
// the broken-pipe signal). A connection that takes no more bytes fails with "failed to
// write whole buffer".
WriteOutcome write_all(const Fd& socket, std::string_view bytes);
// The same, but the whole write ends by `deadline` however the peer paces its reading;
// one that runs out of time fails with the time-out's error text.
WriteOutcome write_all(const Fd& socket, std::string_view bytes,
                       std::chrono::steady_clock::time_point deadline);

// One socket of write_all_to_each: how many copies of the bytes it takes, and the outcome.
struct WriteJob {
  const Fd* socket = nullptr;
  std::size_t copies = 1;
  WriteOutcome outcome;
};

// Writes each job's copies of `bytes` to its socket, the sockets side by side: a socket
// that takes its bytes slowly delays none of the others, and every write ends by
// `deadline`.
void write_all_to_each(std::span<WriteJob> jobs, std::string_view bytes,
                       std::chrono::steady_clock::time_point deadline);

}  // namespace pexil::net
