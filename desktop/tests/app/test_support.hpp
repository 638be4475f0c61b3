#pragma once
// Small helpers of the start-up and lifecycle tests.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_folder.hpp"

namespace pexil::testing {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sends what the process writes to a standard descriptor into a file for one scope.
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

// A program in a process group of its own, so that the helpers it starts (WebKit's
// processes) end with it; no input, its output and errors in the two files.
inline std::unique_ptr<ChildProcess> start_program(
    const std::filesystem::path& program,
    const std::map<std::string, std::optional<std::string>>& environment,
    const std::filesystem::path& stdout_file, const std::filesystem::path& stderr_file) {
  ChildOptions options;
  options.environment = environment;
  options.input = ChildOptions::Stream::kNull;
  options.output = ChildOptions::Stream::kFile;
  options.output_file = stdout_file;
  options.error = ChildOptions::Stream::kFile;
  options.error_file = stderr_file;
  options.own_group = true;
  return std::make_unique<ChildProcess>(std::vector<std::string>{program.string()}, options);
}

// Thrown by a test's exit function: the process "ended" with this status.
struct Exited {
  int status;
};

}  // namespace pexil::testing
