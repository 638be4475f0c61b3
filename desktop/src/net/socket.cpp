/*
 * These functions wrap the POSIX socket calls in Result-returning functions and read errno right
 * after each failing call. Connecting is done non-blocking so that poll can bound it, and then the
 * socket goes back to blocking mode. Writes come in two forms: a blocking loop over send, and
 * write_all_to_each, which sends with MSG_DONTWAIT and polls all unfinished sockets together until
 * a shared deadline. The deadline form of write_all is write_all_to_each with one job, and
 * poll_wait_until turns each deadline into a poll wait.
 */
#include "net/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace pexil::net {
namespace {

// Must be called right after the failing call, before anything else can change errno.
Error last_error() {
  return fail(os_error_text(errno));
}

// Milliseconds left until `deadline` for poll, rounded up so that a wait never ends early;
// 0 once it has passed.
int poll_wait_until(std::chrono::steady_clock::time_point deadline) {
  // With 1.2 ms left this gives 2, so poll never wakes just before the deadline.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// partial is true once any byte went out, because the peer may then hold part of a message.
WriteOutcome write_failure(std::size_t written, std::string error) {
  WriteOutcome outcome;
  outcome.ok = false;
  outcome.partial = written > 0;
  outcome.error = std::move(error);
  return outcome;
}

// For example, 2500 ms gives 2 s and 500000 µs.
timeval to_timeval(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return tv;
}

Result<void> set_timeval_option(const Fd& socket, int option, std::chrono::milliseconds timeout) {
  timeval tv = to_timeval(timeout);
  if (setsockopt(socket.get(), SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    return last_error();
  }
  return {};
}

}  // namespace

// The four bytes are copied as given, in network order; only the port is converted, with htons.
SocketAddress SocketAddress::ipv4(const std::uint8_t (&bytes)[4], std::uint16_t port) {
  SocketAddress address;
  auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  std::memcpy(&in->sin_addr, bytes, 4);
  address.length = sizeof(sockaddr_in);
  return address;
}

SocketAddress SocketAddress::ipv6(const std::uint8_t (&bytes)[16], std::uint16_t port) {
  SocketAddress address;
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  std::memcpy(&in6->sin6_addr, bytes, 16);
  in6->sin6_flowinfo = 0;
  in6->sin6_scope_id = 0;
  address.length = sizeof(sockaddr_in6);
  return address;
}

SocketAddress SocketAddress::unspecified_v4() {
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  return ipv4(zero, 0);
}

// Returns the port in host order, or 0 for any family other than IPv4 and IPv6, which includes an
// address still empty.
std::uint16_t SocketAddress::port() const {
  if (storage.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  }
  if (storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  }
  return 0;
}

std::string SocketAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text,
              sizeof text);
    return std::string(text) + ":" + std::to_string(port());
  }
  if (storage.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text,
              sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(port());
  }
  return "?";
}

Result<Fd> listen_tcp(const SocketAddress& address, int backlog) {
  Fd socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    return last_error();
  }
  int on = 1;
  // SO_REUSEADDR lets bind take a port whose earlier connections are still waiting to close.
  if (setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return last_error();
  }
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
      0) {
    return last_error();
  }
  if (::listen(socket.get(), backlog) != 0) {
    return last_error();
  }
  return socket;
}

Result<std::uint16_t> local_port(const Fd& socket) {
  SocketAddress address;
  // length is in-out for getsockname: it is set to the storage size first and holds the real size
  // afterwards; after a bind to port 0, this reads the port the system chose.
  address.length = sizeof address.storage;
  if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address.storage), &address.length) !=
      0) {
    return last_error();
  }
  return address.port();
}

Result<Fd> accept_connection(const Fd& listener) {
  bool out_of_resources = false;
  return accept_connection(listener, out_of_resources);
}

Result<Fd> accept_connection(const Fd& listener, bool& out_of_resources) {
  for (;;) {
    // Only EINTR is retried; out_of_resources is true only for EMFILE, ENFILE, ENOBUFS and ENOMEM,
    // and it is reset to false on success.
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      out_of_resources = false;
      return Fd(fd);
    }
    if (errno != EINTR) {
      out_of_resources = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
      return last_error();
    }
  }
}

Result<Fd> connect_tcp(const SocketAddress& address, std::chrono::milliseconds timeout) {
  // Created non-blocking so connect returns EINPROGRESS at once and poll can bound the wait; a
  // connect that completes at once skips the wait.
  Fd socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) {
    return last_error();
  }
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage),
                address.length) != 0) {
    if (errno != EINPROGRESS) {
      return last_error();
    }
    pollfd waiting{socket.get(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      return last_error();
    }
    if (ready == 0) {
      return fail(os_error_text(ETIMEDOUT));
    }
    // A writable socket alone does not mean success: SO_ERROR holds the outcome of the connect,
    // such as a refused connection.
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      return fail(os_error_text(error));
    }
  }
  // Blocking mode is restored, so later reads and writes block, bounded only by any SO_SNDTIMEO or
  // SO_RCVTIMEO that is set.
  int flags = fcntl(socket.get(), F_GETFL);
  fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK);
  return socket;
}

Result<void> set_no_delay(const Fd& socket) {
  int on = 1;
  if (setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return last_error();
  }
  return {};
}

Result<void> set_send_timeout(const Fd& socket, std::chrono::milliseconds timeout) {
  return set_timeval_option(socket, SO_SNDTIMEO, timeout);
}

Result<void> set_receive_timeout(const Fd& socket, std::chrono::milliseconds timeout) {
  return set_timeval_option(socket, SO_RCVTIMEO, timeout);
}

Result<void> shutdown_both(const Fd& socket) {
  if (::shutdown(socket.get(), SHUT_RDWR) != 0) {
    return last_error();
  }
  return {};
}

Result<SocketAddress> remote_address(const Fd& socket) {
  SocketAddress address;
  address.length = sizeof address.storage;
  if (getpeername(socket.get(), reinterpret_cast<sockaddr*>(&address.storage), &address.length) !=
      0) {
    return last_error();
  }
  return address;
}

// MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal; a send that returns 0 ends with
// "failed to write whole buffer".
WriteOutcome write_all(const Fd& socket, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::send(socket.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return write_failure(written, n == 0 ? "failed to write whole buffer" : os_error_text(errno));
  }
  return {};
}

void write_all_to_each(std::span<WriteJob> jobs, std::string_view bytes,
                       std::chrono::steady_clock::time_point deadline) {
  // Counts the bytes of all copies sent to one job so far; the total is bytes.size() times copies.
  struct Progress {
    WriteJob* job;
    std::size_t written = 0;
  };
  // Sends what the socket takes now; true while bytes are left for a later round.
  const auto send_some = [&bytes](Progress& progress) {
    const std::size_t total = bytes.size() * progress.job->copies;
    while (progress.written < total) {
      // at is the offset within the current copy: with 10 bytes, 3 copies (total 30) and 14
      // written, at is 4 and at most 6 bytes are sent, which finishes the second copy.
      const std::size_t at = progress.written % bytes.size();
      // MSG_DONTWAIT makes this send non-blocking even on a blocking socket, so one slow peer
      // cannot stall the loop.
      ssize_t n = ::send(progress.job->socket->get(), bytes.data() + at,
                         std::min(bytes.size() - at, total - progress.written),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        progress.written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      } else {
        progress.job->outcome = write_failure(
            progress.written, n == 0 ? "failed to write whole buffer" : os_error_text(errno));
        return false;
      }
    }
    return false;
  };

  std::vector<Progress> waiting;
  for (WriteJob& job : jobs) {
    // Every outcome is reset first, and empty bytes or zero copies leave it ok without any send;
    // each job gets one send attempt here, and only jobs with bytes left go on to the poll loop.
    job.outcome = {};
    Progress progress{&job};
    if (!bytes.empty() && send_some(progress)) {
      waiting.push_back(progress);
    }
  }
  std::vector<pollfd> polled;
  while (!waiting.empty()) {
    const int wait = poll_wait_until(deadline);
    // Once the deadline has passed, every job still waiting fails with the time-out text, and
    // partial tells whether it had already written something.
    if (wait == 0) {
      for (Progress& progress : waiting) {
        progress.job->outcome = write_failure(progress.written, os_error_text(ETIMEDOUT));
      }
      return;
    }
    polled.clear();
    // polled is rebuilt on each round in the same order as waiting, so index i means the same job
    // in both.
    for (const Progress& progress : waiting) {
      polled.push_back({progress.job->socket->get(), POLLOUT, 0});
    }
    if (::poll(polled.data(), polled.size(), wait) < 0) {
      if (errno == EINTR) {
        continue;
      }
      for (Progress& progress : waiting) {
        progress.job->outcome = write_failure(progress.written, os_error_text(errno));
      }
      return;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      // A socket with no events stays waiting untouched; any event, POLLERR or POLLHUP included,
      // leads to a send, and send_some then finishes the job or records its failure. Kept jobs
      // move to the front in order.
      if (polled[i].revents == 0 || send_some(waiting[i])) {
        waiting[kept++] = waiting[i];
      }
    }
    waiting.resize(kept);
  }
}

WriteOutcome write_all(const Fd& socket, std::string_view bytes,
                       std::chrono::steady_clock::time_point deadline) {
  // A single job with the default single copy.
  WriteJob job;
  job.socket = &socket;
  write_all_to_each(std::span(&job, 1), bytes, deadline);
  return job.outcome;
}

Result<void> wait_readable(const Fd& socket, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The wait is recomputed on each round, so a poll that a signal interrupts resumes with only
    // the time left, and a poll that returns 0 loops back to fail at this check.
    const int wait = poll_wait_until(deadline);
    if (wait == 0) {
      return fail(os_error_text(ETIMEDOUT));
    }
    pollfd readable{socket.get(), POLLIN, 0};
    const int ready = ::poll(&readable, 1, wait);
    if (ready > 0) {
      return {};
    }
    if (ready < 0 && errno != EINTR) {
      return last_error();
    }
  }
}

}  // namespace pexil::net
