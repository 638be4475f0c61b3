#pragma once
// Plain TCP connections to a live node from chosen loopback addresses, each one a separate
// host to the node, and what a test reads of a process from /proc: its listening port, its
// descriptors and its threads.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "loopback_connect.hpp"

namespace pexil::testing {

// One connection from `source` (a loopback address such as 127.0.1.7) to 127.0.0.1:port.
class HeldConnection {
 public:
  HeldConnection(const std::string& source, std::uint16_t port)
      : fd_(connect_from_loopback(source, port)) {}
  ~HeldConnection() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  HeldConnection(HeldConnection&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}
  HeldConnection& operator=(HeldConnection&&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool send(const std::string& bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
  }

  // The next line, or nothing at the end of the stream or when none came within `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (!wait_readable(deadline)) {
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // True when the node has closed the connection within `limit` (whatever it sent before).
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (!wait_readable(deadline)) {
        return false;
      }
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        return true;
      }
    }
  }

 private:
  bool wait_readable(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd_, POLLIN, 0};
    return fd_ >= 0 && left.count() > 0 && ::poll(&waiting, 1, static_cast<int>(left.count())) == 1;
  }

  int fd_ = -1;
  std::string buffer_;
};

// The descriptors and threads of a process.
struct ProcessUsage {
  int descriptors = 0;
  int threads = 0;
  bool operator==(const ProcessUsage&) const = default;
};

inline int entries_in(const std::string& folder) {
  int count = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      count += entry->d_name[0] != '.';
    }
    ::closedir(dir);
  }
  return count;
}

inline ProcessUsage usage_of(pid_t pid) {
  const std::string root = "/proc/" + std::to_string(pid);
  return {entries_in(root + "/fd"), entries_in(root + "/task")};
}

// The socket inodes the process holds.
inline std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      char target[256];
      const ssize_t n =
          ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      const std::string text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (text.rfind("socket:[", 0) == 0) {
        inodes.insert(text.substr(8, text.size() - 9));
      }
    }
    ::closedir(dir);
  }
  return inodes;
}

// The port of a TCP socket that the process listens on, when it has one.
inline std::optional<std::uint16_t> listening_port(pid_t pid) {
  const auto inodes = socket_inodes(pid);
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == "0A" && inodes.contains(inode)) {
      return static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return std::nullopt;
}

}  // namespace pexil::testing
