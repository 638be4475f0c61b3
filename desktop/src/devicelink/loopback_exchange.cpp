#include "devicelink/loopback_exchange.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <vector>

#include "base/utf8.hpp"
#include "devicelink/white_space.hpp"

namespace pexil::devicelink {
namespace {

constexpr std::size_t kReadBuffer = 8192;

void set_read_timeout(int connection, std::chrono::microseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000);
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1'000'000);
  // Failing to set it is ignored: the read then waits as the socket would.
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

// The limit is real time, not the program's clock: the socket's receive time-out enforces it
// in the kernel, which knows only real time.
std::optional<std::string> read_first_line(int connection, std::chrono::milliseconds time_limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + time_limit;
  std::string received;
  std::vector<char> buffer(kReadBuffer);
  while (true) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    // A time-out of zero would mean no time-out at all.
    if (remaining.count() <= 0) {
      return std::nullopt;
    }
    set_read_timeout(connection, remaining);
    const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    if (n == 0) {
      return received;
    }
    const std::size_t searched_from = received.size();
    received.append(buffer.data(), static_cast<std::size_t>(n));
    if (const auto line_feed = received.find('\n', searched_from); line_feed != std::string::npos) {
      received.resize(line_feed + 1);
      return received.size() <= kMostRequestLineBytes ? std::optional(received) : std::nullopt;
    }
    if (received.size() > kMostRequestLineBytes) {
      return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::string> read_query(int connection, std::chrono::milliseconds time_limit) {
  const auto line = read_first_line(connection, time_limit);
  if (!line || !is_valid_utf8(*line)) {
    return std::nullopt;
  }
  const auto pieces = split_white_space(*line);
  if (pieces.size() < 2) {
    return std::nullopt;
  }
  const std::string_view target = pieces[1];
  const auto question_mark = target.find('?');
  if (question_mark == std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(target.substr(question_mark + 1));
}

std::string answer_page(std::string_view title, std::string_view message) {
  std::string body;
  body += "<!doctype html><meta charset=utf-8><title>";
  body += title;
  body +=
      "</title><body style=\"font:15px/1.6 ui-monospace,monospace;background:#1a2138;"
      "color:#f5f1e8;display:flex;align-items:center;justify-content:center;height:100vh;"
      "margin:0\"><div style=\"text-align:center\"><h1 style=\"color:#e8517c;margin:0 0 8px\">";
  body += title;
  body += "</h1><p style=\"color:#9aa3c4;margin:0\">";
  body += message;
  body += "</p></div>";

  std::string answer =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: ";
  answer += std::to_string(body.size());
  answer += "\r\nConnection: close\r\n\r\n";
  answer += body;
  return answer;
}

void respond(Fd connection, std::string_view title, std::string_view message) {
  const std::string answer = answer_page(title, message);
  std::size_t sent = 0;
  while (sent < answer.size()) {
    const ssize_t n =
        ::send(connection.get(), answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  // Closing a socket with unread input makes the system reset the connection, and a reset
  // can reach the browser before it has shown the page. Ending our side first and taking
  // in what has already arrived lets the close go out as an orderly one.
  ::shutdown(connection.get(), SHUT_WR);
  char discard[kReadBuffer];
  std::size_t discarded = 0;
  while (discarded < kMostRequestLineBytes) {
    const ssize_t n = ::recv(connection.get(), discard, sizeof discard, MSG_DONTWAIT);
    if (n <= 0) {
      break;
    }
    discarded += static_cast<std::size_t>(n);
  }
}

}  // namespace pexil::devicelink
