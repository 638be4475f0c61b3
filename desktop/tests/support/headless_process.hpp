#pragma once
// Runs `pexil-headless` as a child process with pipes on its standard input and output, for
// multi-process tests: send request lines, read answer and event lines with a bounded wait,
// close the input and wait for the exit status. The child's standard error is the test's.

#include <fcntl.h>
#include <poll.h>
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

#include "child_process.hpp"

namespace pexil::testing {

class HeadlessProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // `environment` adds to or overrides the test's own environment.
  explicit HeadlessProcess(const std::string& executable,
                           const std::map<std::string, std::string>& environment = {})
      : child_({executable}, piped(environment)) {
    if (!child_.started()) {
      throw std::runtime_error("could not start " + executable);
    }
    ::fcntl(child_.input(), F_SETFL, ::fcntl(child_.input(), F_GETFL) | O_NONBLOCK);
  }
  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;

  // Writes the bytes, reading the child's output meanwhile so neither side can block the
  // other. False when the child stopped reading or the limit passed.
  bool send_raw(std::string_view bytes, std::chrono::milliseconds limit = kLimit) {
    const auto deadline = Clock::now() + limit;
    while (!bytes.empty()) {
      pollfd fds[2] = {{input(), POLLOUT, 0}, {output(), POLLIN, 0}};
      if (!ChildProcess::poll_until(fds, 2, deadline)) {
        return false;
      }
      if (fds[1].revents != 0) {
        child_.take_output();
      }
      if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
        return false;
      }
      if ((fds[0].revents & POLLOUT) != 0) {
        ssize_t n = ::write(input(), bytes.data(), bytes.size());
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

  void close_input() { child_.close_input(); }

  // The next line of output, or nothing at the end of output or after the limit.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = kLimit) {
    return child_.read_line(limit);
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
    return child_.wait(limit);
  }

  static constexpr std::chrono::milliseconds kLimit{20000};

 private:
  int input() const { return child_.input(); }
  int output() const { return child_.output(); }

  ChildProcess child_;
  std::deque<nlohmann::json> skipped_;
};

}  // namespace pexil::testing
