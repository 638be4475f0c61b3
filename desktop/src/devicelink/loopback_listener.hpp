#pragma once
// The one-shot listener of an attempt: a TCP socket on 127.0.0.1 at a port the system
// chooses, closed when the listener goes.

#include <cstdint>
#include <optional>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace pexil::devicelink {

class LoopbackListener {
 public:
  // Binds 127.0.0.1:0, listens and reads back the port. Fails with the system's error text.
  static Result<LoopbackListener> open();

  std::uint16_t port() const { return port_; }

  Result<void> set_nonblocking();

  // One waiting connection in blocking mode, or none when none is waiting. Interrupted
  // calls are retried; other errors come back as the system's error text.
  Result<std::optional<Fd>> accept_waiting();

 private:
  LoopbackListener(Fd socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}

  Fd socket_;
  std::uint16_t port_ = 0;
};

}  // namespace pexil::devicelink
