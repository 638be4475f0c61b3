#pragma once
// An owned file descriptor, closed when dropped.

#include "base/result.hpp"

namespace pexil {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

  // A second handle to the same socket; fails with the system's error text.
  Result<Fd> duplicate() const;

 private:
  int fd_ = -1;
};

}  // namespace pexil
