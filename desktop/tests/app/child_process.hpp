#pragma once
// Starts a program with its own environment and output files, and waits for it to end
// within a limit.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace pexil::testing {

class ChildProcess {
 public:
  // The child's environment is the test's with `overrides` applied (nothing: the variable
  // is removed); its standard output and error go to the two files.
  ChildProcess(const std::filesystem::path& program,
               const std::map<std::string, std::optional<std::string>>& overrides,
               const std::filesystem::path& stdout_file, const std::filesystem::path& stderr_file);
  ~ChildProcess();  // kills a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit status, or nothing when the child did not exit within `limit` (or was killed
  // by a signal: then -signal).
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
};

}  // namespace pexil::testing
