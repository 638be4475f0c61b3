#pragma once
// A helper program run by a test, spoken to over its stdin and heard line by line on its
// stdout, with a bounded wait for each line. The child is killed and reaped on destruction.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pexil::mdns::testing {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0; }
  void write_line(const std::string& line);
  // The next line of output; none when the child said nothing more within `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  void close_input();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

}  // namespace pexil::mdns::testing
