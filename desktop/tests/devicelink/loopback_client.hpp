#pragma once
// A raw TCP client on 127.0.0.1 that plays the browser's side of the loopback listener:
// it writes exactly the bytes a test gives and reads the answer to its end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace pexil::devicelink::testing {

class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    connect_error_ = connected_ ? 0 : errno;
    // Bounds every read so that a test that goes wrong fails instead of hanging.
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  LoopbackClient(LoopbackClient&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        connected_(other.connected_),
        connect_error_(other.connect_error_) {}
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  bool connected() const { return connected_; }
  int connect_error() const { return connect_error_; }

  // False when the other side stopped taking bytes before all were sent.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // Everything the other side writes until it closes.
  std::string read_to_end() {
    std::string received;
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        last_read_error_ = n < 0 ? errno : 0;
        return received;
      }
    }
  }
  int last_read_error() const { return last_read_error_; }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  int connect_error_ = 0;
  int last_read_error_ = 0;
};

// The HTML body of an answer, after the empty line that ends its head.
inline std::string answer_body(const std::string& answer) {
  const auto end_of_head = answer.find("\r\n\r\n");
  return end_of_head == std::string::npos ? std::string() : answer.substr(end_of_head + 4);
}

// The text between the answer page's <h1 …> and </h1>.
inline std::string answer_title(const std::string& answer) {
  const auto open = answer.find("<h1");
  if (open == std::string::npos) {
    return {};
  }
  const auto start = answer.find('>', open) + 1;
  return answer.substr(start, answer.find("</h1>", start) - start);
}

// The text of the answer page's paragraph.
inline std::string answer_message(const std::string& answer) {
  const auto open = answer.find("<p");
  if (open == std::string::npos) {
    return {};
  }
  const auto start = answer.find('>', open) + 1;
  return answer.substr(start, answer.find("</p>", start) - start);
}

}  // namespace pexil::devicelink::testing
