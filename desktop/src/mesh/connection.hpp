#pragma once
// One TCP connection of a link. The link thread and every peer-table entry that the
// connection greeted as share it, so a connection holds one descriptor however many ids it
// speaks for, and an entry's link can be compared with the connection that ends.

#include <chrono>
#include <string_view>

#include "net/socket.hpp"

namespace pexil::mesh {

class Connection {
 public:
  explicit Connection(net::Fd socket) : socket_(std::move(socket)) {}

  const net::Fd& socket() const { return socket_; }

  // Writes every byte of `bytes` within `limit` of the call. A write that fails or runs out
  // of time shuts the connection down: the stream may hold a cut line, or the peer has
  // stopped reading, and every other user of the connection then fails at once instead of
  // waiting again, while the link thread's reader sees the end.
  net::WriteOutcome write(std::string_view bytes, std::chrono::milliseconds limit) const;

  // Ends the connection in both directions for every user of it.
  void shut_down() const;

 private:
  net::Fd socket_;
};

}  // namespace pexil::mesh
