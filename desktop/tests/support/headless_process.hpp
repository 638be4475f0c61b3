#pragma once
// Runs `pexil-headless` as a child process with pipes on its standard input and output, for
// multi-process tests: send request lines, read answer and event lines with a bounded wait,
// close the input and wait for the exit status. The child's standard error is the test's.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace pexil::testing {

class HeadlessProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // `environment` adds to or overrides the test's own environment.
  explicit HeadlessProcess(const std::string& executable,
                           const std::map<std::string, std::string>& environment = {}) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);

    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      auto equals = text.find('=');
      if (equals != std::string_view::npos) {
        merged[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
      }
    }
    for (const auto& [key, value] : environment) {
      merged[key] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [key, value] : merged) {
      entries.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : entries) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = executable;
    char* argv[] = {program.data(), nullptr};

    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error("posix_spawn failed");
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
  }

  ~HeadlessProcess() {
    close_input();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    for (int fd : {output_, pidfd_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;

  // Writes the bytes, reading the child's output meanwhile so neither side can block the
  // other. False when the child stopped reading or the limit passed.
  bool send_raw(std::string_view bytes, std::chrono::milliseconds limit = kLimit) {
    const auto deadline = Clock::now() + limit;
    while (!bytes.empty()) {
      pollfd fds[2] = {{input_, POLLOUT, 0}, {output_, POLLIN, 0}};
      if (!poll_until(fds, 2, deadline)) {
        return false;
      }
      if (fds[1].revents != 0) {
        read_some();
      }
      if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
        return false;
      }
      if ((fds[0].revents & POLLOUT) != 0) {
        ssize_t n = ::write(input_, bytes.data(), bytes.size());
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          return false;
        }
        if (n > 0) {
          bytes.remove_prefix(static_cast<std::size_t>(n));
        }
      }
    }
    return true;
  }
  bool send_line(std::string_view line) { return send_raw(std::string(line) + "\n"); }
  bool send(const nlohmann::json& request) { return send_line(request.dump()); }

  void close_input() {
    if (input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
  }

  // The next line of output, or nothing at the end of output or after the limit.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = kLimit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (ended_) {
        return std::nullopt;
      }
      pollfd fds[1] = {{output_, POLLIN, 0}};
      if (!poll_until(fds, 1, deadline)) {
        return std::nullopt;
      }
      read_some();
    }
  }

  // Every line not yet taken, until the end of output (bounded), parsed as JSON.
  std::vector<nlohmann::json> read_all(std::chrono::milliseconds limit = kLimit) {
    const auto deadline = Clock::now() + limit;
    std::vector<nlohmann::json> lines(std::make_move_iterator(skipped_.begin()),
                                      std::make_move_iterator(skipped_.end()));
    skipped_.clear();
    while (auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
               std::max(deadline - Clock::now(), Clock::duration::zero())))) {
      lines.push_back(nlohmann::json::parse(*line));
    }
    return lines;
  }

  // The first line (parsed) that satisfies `wanted`. Lines read on the way that do not are
  // kept, in order, for later calls (answers of task commands may come in any order).
  std::optional<nlohmann::json> read_until(const std::function<bool(const nlohmann::json&)>& wanted,
                                           std::chrono::milliseconds limit = kLimit) {
    for (auto kept = skipped_.begin(); kept != skipped_.end(); ++kept) {
      if (wanted(*kept)) {
        nlohmann::json value = std::move(*kept);
        skipped_.erase(kept);
        return value;
      }
    }
    const auto deadline = Clock::now() + limit;
    while (auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
               std::max(deadline - Clock::now(), Clock::duration::zero())))) {
      auto value = nlohmann::json::parse(*line);
      if (wanted(value)) {
        return value;
      }
      skipped_.push_back(std::move(value));
    }
    return std::nullopt;
  }
  std::optional<nlohmann::json> answer_to(const nlohmann::json& id,
                                          std::chrono::milliseconds limit = kLimit) {
    return read_until([&](const nlohmann::json& v) { return v.contains("id") && v["id"] == id; },
                      limit);
  }

  // The exit status (or 128 + signal), or nothing when the child still runs after the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kLimit) {
    if (!status_ && pidfd_ >= 0) {
      pollfd fds[1] = {{pidfd_, POLLIN, 0}};
      if (!poll_until(fds, 1, Clock::now() + limit)) {
        return std::nullopt;
      }
    }
    if (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return status_;
  }

  static constexpr std::chrono::milliseconds kLimit{20000};

 private:
  static bool poll_until(pollfd* fds, nfds_t count, Clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return false;
      }
      int ready = ::poll(fds, count, static_cast<int>(left.count()));
      if (ready > 0) {
        return true;
      }
      if (ready < 0 && errno != EINTR) {
        return false;
      }
    }
  }

  void read_some() {
    char chunk[65536];
    ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      ended_ = true;
    }
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  std::deque<nlohmann::json> skipped_;
  bool ended_ = false;
  std::optional<int> status_;
};

}  // namespace pexil::testing
