#pragma once
// What one hostile host on the LAN does to a running Pexil in the end-to-end flood tests and
// the page benchmark: plain sockets bound to a loopback address of its own (so the node sees
// another host), greeting as mesh peers and writing lines as fast as the node takes them.
// Also the probes that read the node's port and the processes' memory from /proc.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_connect.hpp"

namespace pexil::testing {

// The port of the only TCP listener bound to 0.0.0.0 in this network namespace: the mesh
// node's (the test's namespace holds nothing else that listens on every address).
inline std::optional<std::uint16_t> node_listening_port() {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  std::optional<std::uint16_t> found;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.rfind("00000000:", 0) == 0) {
      found = static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16));
    }
  }
  return found;
}

// Resident memory of a process in KiB; 0 when it is gone.
inline long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return 0;
}

// The processes of a process group whose command name starts with `name`.
inline std::vector<pid_t> group_members_named(pid_t group, std::string_view name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
      continue;
    }
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long parent = 0, process_group = 0;
    rest >> state >> parent >> process_group;
    if (process_group == group &&
        std::string_view(text).substr(open + 1, close - open - 1).starts_with(name)) {
      found.push_back(static_cast<pid_t>(std::stol(pid_text)));
    }
  }
  return found;
}

// The web process of a Pexil started in a group of its own (one page, one web process).
inline long web_process_resident_kib(pid_t group) {
  long total = 0;
  for (pid_t pid : group_members_named(group, "WebKitWebProces")) {
    total += resident_kib(pid);
  }
  return total;
}

// One connection of the hostile host: connected from `source` (an address of 127/8) to the
// node on 127.0.0.1. Writes wait at most `patience` each, so a flood can always be ended.
class FloodConnection {
 public:
  FloodConnection(const std::string& source, std::uint16_t port)
      : fd_(connect_from_loopback(source, port)) {}
  ~FloodConnection() { close(); }
  FloodConnection(const FloodConnection&) = delete;
  FloodConnection& operator=(const FloodConnection&) = delete;
  FloodConnection(FloodConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

  bool open() const { return fd_ >= 0; }

  // Writes all of `bytes` unless the connection fails, `stop` is set or a wait for room runs
  // out of `patience`; whether all was written. What the node sends is read and dropped.
  bool send(std::string_view bytes, const std::atomic<bool>& stop,
            std::chrono::milliseconds patience = std::chrono::seconds(2)) {
    while (!bytes.empty() && fd_ >= 0 && !stop.load()) {
      drain();
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        close();
        return false;
      }
      pollfd entry{fd_, POLLOUT, 0};
      if (::poll(&entry, 1, static_cast<int>(patience.count())) == 0) {
        return false;
      }
    }
    return bytes.empty();
  }

  // Reads and drops what the node has sent; false once the node has closed the connection.
  bool drain() {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        continue;
      }
      if (n == 0) {
        close();
        return false;
      }
      return fd_ >= 0;
    }
  }

 private:
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  int fd_ = -1;
};

inline std::string hi_line(const std::string& id, const std::string& nick,
                           const std::vector<std::string>& chans) {
  return nlohmann::json{{"t", "hi"}, {"d", {{"id", id}, {"nick", nick}, {"chans", chans}}}}.dump() +
         "\n";
}

inline std::string msg_line(const std::string& id, const std::string& chan, const std::string& nick,
                            const std::string& body) {
  return nlohmann::json{{"t", "msg"},
                        {"d",
                         {{"id", id},
                          {"chan", chan},
                          {"nick", nick},
                          {"body", body},
                          {"ts", "2026-12-13T00:00:00Z"}}}}
             .dump() +
         "\n";
}

}  // namespace pexil::testing
