#pragma once
// A plain test socket that speaks mesh lines by hand.

#include <poll.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "net/socket.hpp"

namespace pexil::testing {

inline net::SocketAddress loopback(std::uint16_t port) {
  const std::uint8_t bytes[4] = {127, 0, 0, 1};
  return net::SocketAddress::ipv4(bytes, port);
}

class RawPeer;
std::optional<RawPeer> accept_within(const net::Fd& listener, std::chrono::milliseconds limit);

class RawPeer {
 public:
  explicit RawPeer(net::Fd socket) : socket_(std::move(socket)) {
    (void)net::set_receive_timeout(socket_, std::chrono::seconds(10));
  }
  static RawPeer connect_to(std::uint16_t port) {
    auto socket = net::connect_tcp(loopback(port), std::chrono::seconds(3));
    return RawPeer(std::move(*socket));
  }

  // A connection from `source`, another loopback address, so that the node sees another
  // host; an unconnected peer when the connection could not be made.
  static RawPeer connect_from(const std::uint8_t (&source)[4], std::uint16_t port) {
    net::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto from = net::SocketAddress::ipv4(source, 0);
    const auto to = loopback(port);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&from.storage), from.length) != 0 ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to.storage), to.length) != 0) {
      socket.reset();
    }
    return RawPeer(std::move(socket));
  }

  // Whether the other side still holds the connection: reads what has arrived without
  // waiting, and answers false once the end of the stream is among it.
  bool still_open() {
    for (;;) {
      char chunk[4096];
      const ssize_t n = ::recv(socket_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0) {
        return false;
      }
      if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool send(std::string_view bytes) { return net::write_all(socket_, bytes).ok; }

  // The next line without its line feed; nothing at the end of the stream or on time-out.
  std::optional<std::string> read_line() {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      ssize_t n = ::read(socket_.get(), chunk, sizeof chunk);
      if (n <= 0) {
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // True when the other side has closed (end of stream) within the receive time-out.
  bool closed_by_other_side() {
    for (;;) {
      char chunk[4096];
      ssize_t n = ::read(socket_.get(), chunk, sizeof chunk);
      if (n == 0) {
        return true;
      }
      if (n < 0) {
        return false;
      }
    }
  }

  // As read_line, but looks for the line feed only in newly read bytes: fit for lines of
  // many megabytes.
  std::optional<std::string> read_long_line() {
    std::size_t scanned = 0;
    for (;;) {
      if (auto end = buffer_.find('\n', scanned); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      scanned = buffer_.size();
      char chunk[1 << 16];
      ssize_t n = ::read(socket_.get(), chunk, sizeof chunk);
      if (n <= 0) {
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void close() { socket_.reset(); }
  const net::Fd& socket() const { return socket_; }

 private:
  net::Fd socket_;
  std::string buffer_;
};

// The next connection on `listener`, or nothing when none came within `limit`.
inline std::optional<RawPeer> accept_within(const net::Fd& listener,
                                            std::chrono::milliseconds limit) {
  pollfd waiting{listener.get(), POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) {
    return std::nullopt;
  }
  auto accepted = net::accept_connection(listener);
  if (!accepted) {
    return std::nullopt;
  }
  return RawPeer(std::move(*accepted));
}

}  // namespace pexil::testing
