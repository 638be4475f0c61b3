/*
 * Moves, closes and duplicates an owned descriptor: move assignment closes any descriptor it
 * already holds before taking over the other's.
 */
#include "base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pexil {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset(other.release());
  }
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

Result<Fd> Fd::duplicate() const {
  // The copy is close-on-exec.
  int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return fail(os_error_text(errno));
  }
  return Fd(copy);
}

}  // namespace pexil
