/*
 * Finds the device name by running a host-name tool and reading what it prints. run_and_capture
 * spawns the tool through the search path with no arguments, binding its input and error output to
 * /dev/null and its output to a pipe. It then reads until end of file and reaps the child.
 * hostname checks the text for UTF-8, trims it, and falls back to the fixed name when nothing
 * usable came.
 */
#include "devicelink/device_name.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/fd.hpp"
#include "base/utf8.hpp"
#include "devicelink/white_space.hpp"

extern char** environ;

namespace pexil::devicelink {
namespace {

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The tool's standard output, or none when it could not be started.
std::optional<std::string> run_and_capture(const std::string& tool) {
  int ends[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 onto standard output makes a copy
  // without that flag, which the tool writes to.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  char* argv[] = {const_cast<char*>(tool.c_str()), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, tool.c_str(), actions.get(), nullptr, argv, environ) != 0) {
    return std::nullopt;
  }
  // The parent's copy of the write end must close here, or the read below would never see end of
  // file after the child exits.
  write_end.reset();

  std::string output;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // The child is reaped so it does not linger; its exit status is thrown away.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return output;
}

}  // namespace

std::string hostname(const std::string& tool) {
  const auto output = run_and_capture(tool);
  if (!output || !is_valid_utf8(*output)) {
    return kFallbackDeviceName;
  }
  const std::string_view name = trim_white_space(*output);
  if (name.empty()) {
    return kFallbackDeviceName;
  }
  return std::string(name);
}

}  // namespace pexil::devicelink
