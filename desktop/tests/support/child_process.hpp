#pragma once
// A program run as a child process of a test or benchmark, ended with the object: its
// arguments, changes to the environment, where its standard streams go, further descriptors
// it gets, and optionally a process group of its own that ends whole. Every wait is bounded.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace pexil::testing {

inline std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr) {
      environment[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
    }
  }
  return environment;
}

// Whether any process of the group still runs. Zombies do not count: once their parent is
// gone they wait for the system's first process to reap them, which may take a while.
inline bool group_running(pid_t group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream fields(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0, process_group = 0;
    if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') {
      return true;
    }
  }
  return false;
}

struct ChildOptions {
  enum class Stream {
    kInherit,  // the test's own
    kNull,     // /dev/null
    kPipe,     // a pipe whose other end the test holds (standard input and output only)
    kFile,     // a file, created or truncated (standard output and error only)
  };

  // Added to or overriding the test's own environment; nothing removes the variable.
  std::map<std::string, std::optional<std::string>> environment;
  Stream input = Stream::kInherit;
  Stream output = Stream::kInherit;
  std::filesystem::path output_file;
  Stream error = Stream::kInherit;
  std::filesystem::path error_file;
  // Further descriptors of the child (its number) and the test's descriptor they copy.
  std::map<int, int> descriptors;
  // A process group of its own, so that the helpers it starts (WebKit's processes) end with
  // it: the whole group gets the stop signal and is waited for.
  bool own_group = false;
  int stop_signal = SIGKILL;
};

// Options of a child spoken to through pipes on its standard input and output, with
// `environment` added to the test's own.
inline ChildOptions piped(const std::map<std::string, std::string>& environment = {}) {
  ChildOptions options;
  options.environment.insert(environment.begin(), environment.end());
  options.input = ChildOptions::Stream::kPipe;
  options.output = ChildOptions::Stream::kPipe;
  return options;
}

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;
  using Stream = ChildOptions::Stream;

  // How long the end of a process group is waited for: the test removes the child's folders
  // next, and nothing of the group may still write there.
  static constexpr std::chrono::seconds kGroupEndLimit{10};

  // `arguments[0]` is the program, looked up through the search path when it has no slash.
  // A child that could not start reports `started()` false.
  explicit ChildProcess(std::vector<std::string> arguments, const ChildOptions& options = {})
      : options_(options) {
    std::map<std::string, std::string> environment = current_environment();
    for (const auto& [name, value] : options.environment) {
      if (value) {
        environment[name] = *value;
      } else {
        environment.erase(name);
      }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) {
      entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : entries) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    if ((options.input == Stream::kPipe && ::pipe2(to_child, O_CLOEXEC) != 0) ||
        (options.output == Stream::kPipe && ::pipe2(from_child, O_CLOEXEC) != 0)) {
      close_all({to_child[0], to_child[1], from_child[0]});
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    connect(actions, STDIN_FILENO, options.input, {}, to_child[0]);
    connect(actions, STDOUT_FILENO, options.output, options.output_file, from_child[1]);
    connect(actions, STDERR_FILENO, options.error, options.error_file, -1);
    for (const auto& [number, descriptor] : options.descriptors) {
      posix_spawn_file_actions_adddup2(&actions, descriptor, number);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.own_group) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    if (!arguments.empty() &&
        posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0) {
      pid_ = pid;
      pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close_all({to_child[0], from_child[1]});
    input_ = to_child[1];
    output_ = from_child[0];
  }

  ~ChildProcess() {
    close_input();
    stop();
    close_all({output_, pidfd_});
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The test's ends of the pipes (-1 when there is none).
  int input() const { return input_; }
  int output() const { return output_; }

  void close_input() {
    close_all({input_});
    input_ = -1;
  }

  // Ends the child now unless it has ended: the stop signal to it (or to its whole group), then
  // it is reaped and, for a group, waited for (bounded) until none of the group runs.
  void stop() {
    if (pid_ <= 0 || stopped_) {
      return;
    }
    stopped_ = true;
    if (options_.own_group) {
      ::kill(-pid_, options_.stop_signal);
    } else if (!status_) {
      ::kill(pid_, options_.stop_signal);
    }
    if (!status_) {
      reap();
    }
    const auto deadline = Clock::now() + kGroupEndLimit;
    while (options_.own_group && group_running(pid_) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The exit status (or 128 + the signal that ended it), or nothing when the child did not
  // start or still runs after `limit`. Asked again, the same status.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0 || status_) {
      return status_;
    }
    if (pidfd_ >= 0) {
      pollfd entry{pidfd_, POLLIN, 0};
      if (!poll_until(&entry, 1, Clock::now() + limit)) {
        return std::nullopt;
      }
    }
    reap();
    return status_;
  }
  // Whether the child ended through exit rather than a signal (after `wait` saw it end).
  bool exited_normally() const { return exited_normally_; }

  // Writes the line and its line feed to the input pipe, waiting while the pipe is full; false
  // when the child no longer reads.
  bool write_line(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    std::string_view left = text;
    while (input_ >= 0 && !left.empty()) {
      const ssize_t written = ::write(input_, left.data(), left.size());
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        return false;
      }
      left.remove_prefix(static_cast<std::size_t>(written));
    }
    return left.empty();
  }

  // The next line the child writes to its output pipe (without its line feed), or nothing at
  // the end of the output or when none comes within `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      if (output_ended_) {
        return std::nullopt;
      }
      pollfd entry{output_, POLLIN, 0};
      if (!poll_until(&entry, 1, deadline)) {
        return std::nullopt;
      }
      take_output();
    }
  }

  // Everything not yet read from the output pipe until the child closes it, or nothing when
  // that takes longer than `limit`.
  std::optional<std::string> read_output(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!output_ended_) {
      pollfd entry{output_, POLLIN, 0};
      if (!poll_until(&entry, 1, deadline)) {
        return std::nullopt;
      }
      take_output();
    }
    return std::exchange(pending_, {});
  }

  // Whether the child closed its output pipe (everything it wrote has been read).
  bool output_ended() const { return output_ended_; }

  // Reads what the output pipe holds into the lines not yet taken, for a caller that polls the
  // pipe itself (one that writes and reads at once).
  void take_output() {
    char chunk[65536];
    const ssize_t n = output_ < 0 ? 0 : ::read(output_, chunk, sizeof chunk);
    if (n > 0) {
      pending_.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      output_ended_ = true;
    }
  }

  // Waits until one of `fds` is ready or `deadline` passes; false at the deadline or on an
  // error.
  static bool poll_until(pollfd* fds, nfds_t count, Clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return false;
      }
      const int ready =
          ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
      if (ready > 0) {
        return true;
      }
      if (ready < 0 && errno != EINTR) {
        return false;
      }
    }
  }

 private:
  // Waits for the child's end and keeps its status.
  void reap() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      exited_normally_ = WIFEXITED(status);
      status_ = exited_normally_ ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }

  static void connect(posix_spawn_file_actions_t& actions, int number, Stream stream,
                      const std::filesystem::path& file, int pipe_end) {
    switch (stream) {
      case Stream::kInherit:
        break;
      case Stream::kNull:
        posix_spawn_file_actions_addopen(&actions, number, "/dev/null",
                                         number == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stream::kPipe:
        posix_spawn_file_actions_adddup2(&actions, pipe_end, number);
        break;
      case Stream::kFile:
        posix_spawn_file_actions_addopen(&actions, number, file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
    }
  }

  static void close_all(std::initializer_list<int> fds) {
    for (int fd : fds) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  ChildOptions options_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;  // output read but not yet taken as lines
  bool output_ended_ = false;
  std::optional<int> status_;
  bool exited_normally_ = false;
  bool stopped_ = false;
};

// How long `run_to_end` waits for a program before it ends it.
inline constexpr std::chrono::seconds kRunToEndLimit{120};

// Runs a program found through the search path to its end; its exit status, or -1 when it
// could not start, did not exit normally or still ran after `kRunToEndLimit`.
inline int run_to_end(std::vector<std::string> arguments) {
  ChildProcess child(std::move(arguments));
  const auto status = child.wait(kRunToEndLimit);
  return status && child.exited_normally() ? *status : -1;
}

}  // namespace pexil::testing
