/*
 * Opens a listening TCP socket on the loopback address at a port the system picks, can switch it
 * to non-blocking mode, and hands out waiting connections one at a time. open must succeed first;
 * after set_nonblocking, accept_waiting returns none instead of blocking when no browser has
 * connected yet.
 */
#include "devicelink/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace pexil::devicelink {

Result<LoopbackListener> LoopbackListener::open() {
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    return fail(os_error_text(errno));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port; getsockname below reads back the one it chose, since
  // the caller has no other way to learn it.
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0) {
    return fail(os_error_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(os_error_text(errno));
  }
  return LoopbackListener(std::move(socket), ntohs(address.sin_port));
}

Result<void> LoopbackListener::set_nonblocking() {
  const int flags = ::fcntl(socket_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(os_error_text(errno));
  }
  return {};
}

Result<std::optional<Fd>> LoopbackListener::accept_waiting() {
  while (true) {
    // accept4 without SOCK_NONBLOCK: the connection is read in blocking mode whatever the
    // listener's mode.
    const int connection = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
      return std::optional<Fd>(Fd(connection));
    }
    if (errno == EINTR) {
      continue;
    }
    // Reached only in non-blocking mode: an empty queue is reported as an empty optional, not as
    // an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return std::optional<Fd>();
    }
    return fail(os_error_text(errno));
  }
}

}  // namespace pexil::devicelink
