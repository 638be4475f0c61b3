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

#include "captured_fd.hpp"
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
