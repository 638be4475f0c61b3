// pexil-headless: the real command dispatcher and facility commands behind a line protocol
// on standard input and output (see headless/protocol.hpp), for multi-process tests.
//
// The log facility writes only to its file, since standard output carries the protocol:
// $XDG_STATE_HOME/<identifier>/<product name>.log (XDG_STATE_HOME defaulting to
// ~/.local/state), the same file the application writes.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "commands/default_operations.hpp"
#include "description/description.hpp"
#include "headless/driver.hpp"

namespace {

using namespace pexil;

std::filesystem::path state_home() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0') {
    return state;
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".local" / "state";
}

std::filesystem::path log_file(const description::Description& description) {
  return state_home() / description.config.identifier / (description.config.product_name + ".log");
}

std::string executable_path() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

struct ProtocolStreams {
  int input = -1;
  int output = -1;
};

// Moves the protocol's streams to private descriptors that children never inherit, and
// points standard input at /dev/null and standard output at standard error. A handler the
// URL opener starts then cannot read requests or hold the answer stream open, and stray
// writes to standard output cannot corrupt the protocol.
ProtocolStreams take_protocol_streams() {
  ProtocolStreams streams{::fcntl(0, F_DUPFD_CLOEXEC, 3), ::fcntl(1, F_DUPFD_CLOEXEC, 3)};
  int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_input >= 0) {
    ::dup2(null_input, 0);
    ::close(null_input);
  }
  ::dup2(2, 1);
  return streams;
}

// A restart runs the program again on the same streams.
[[noreturn]] void restart(const std::string& executable, const ProtocolStreams& streams,
                          char** argv) {
  ::dup2(streams.input, 0);
  ::dup2(streams.output, 1);
  ::execv(executable.c_str(), argv);
  std::fprintf(stderr, "pexil-headless: restart failed: %s\n", os_error_text(errno).c_str());
  std::_Exit(1);
}

}  // namespace

int main(int, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string executable = executable_path();
  const ProtocolStreams streams = take_protocol_streams();
  if (streams.input < 0 || streams.output < 0) {
    std::fprintf(stderr, "pexil-headless: standard input and output must be open\n");
    return 1;
  }

  headless::LoopEnd end = headless::LoopEnd::kInputClosed;
  const bool finished = run_guarded([&] {
    auto description = std::make_shared<const description::Description>(
        description::build_description(description::compiled_asset_table()));
    log::install_log(
        {.overall = log::Level::kInfo, .to_stdout = false, .file = log_file(*description)});
    end = headless::run_driver({
        .input_fd = streams.input,
        .output_fd = streams.output,
        .description = description,
        // Never destroyed: the process ends without waiting for tasks still running.
        .runtime = std::shared_ptr<shell::TaskRuntime>(new shell::TaskRuntime(), [](auto*) {}),
        .operations = commands::default_operations(),
        .facility_services = {},
        .exit_process = [](int code) { std::_Exit(code); },
    });
  });
  if (!finished) {
    std::_Exit(101);
  }
  if (end == headless::LoopEnd::kRestart) {
    restart(executable, streams, argv);
  }
  // As the application does: no teardown of threads or tasks that may still run.
  std::_Exit(0);
}
