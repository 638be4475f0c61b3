#pragma once
// Sends what the process writes to one of its standard descriptors into a file for one
// scope.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace pexil::testing {

class CapturedFd {
 public:
  CapturedFd(int fd, const std::filesystem::path& into) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    int file = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, fd_);
    ::close(file);
  }
  ~CapturedFd() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  CapturedFd(const CapturedFd&) = delete;
  CapturedFd& operator=(const CapturedFd&) = delete;

 private:
  int fd_;
  int saved_;
};

}  // namespace pexil::testing
