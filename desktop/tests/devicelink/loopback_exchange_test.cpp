/*
 * Tests read_query and respond over real loopback connections. connect_pair opens a
 * LoopbackListener, connects a LoopbackClient and accepts it, giving the server-side Fd that both
 * functions take. read_query must return the query of the first request line's target, or nothing
 * when the line is missing, not UTF-8, too long or not complete within the time limit. respond
 * must write a complete HTTP answer page and close the connection, even when the request was left
 * partly unread or the client is gone.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>

#include "devicelink/loopback_exchange.hpp"
#include "devicelink/loopback_listener.hpp"
#include "loopback_client.hpp"

namespace pexil::devicelink {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackClient;

// A listener with one client connected to it and the server's side of that connection.
struct Connected {
  LoopbackListener listener;
  LoopbackClient client;
  Fd server_side;
};

// The client connects before accept_waiting is called, so a connection is there for it to take.
// Setup failures throw, which ends the test with the message.
Connected connect_pair() {
  auto listener = LoopbackListener::open();
  if (!listener) {
    throw std::runtime_error(listener.error());
  }
  LoopbackClient client(listener->port());
  auto accepted = listener->accept_waiting();
  if (!accepted || !accepted->has_value()) {
    throw std::runtime_error("no connection accepted");
  }
  return Connected{std::move(*listener), std::move(client), std::move(**accepted)};
}

TEST(ReadQuery, TakesTheQueryOfTheFirstLinesTarget) {
  struct Case {
    const char* what;
    std::string sent;
    bool end_sending;
    std::optional<std::string> query;
  };
  // Much larger than a single read, so the line is assembled across reads.
  const std::string long_value(100'000, 'a');
  // The query is everything after the first '?' of the target, even when it is empty. A target
  // without a '?', a line without a target and an empty stream give none. A line that is not
  // UTF-8, or longer than kMostRequestLineBytes, also gives none. Bytes after the first line do
  // not matter.
  const Case cases[] = {
      {"browser return", "GET /cb?code=1&state=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false,
       "code=1&state=2"},
      {"no query", "GET /favicon.ico HTTP/1.1\r\n\r\n", false, std::nullopt},
      {"empty query", "GET /cb? HTTP/1.1\r\n\r\n", false, ""},
      {"first ? splits", "GET /cb?a=1?b=2 HTTP/1.1\r\n", false, "a=1?b=2"},
      {"any method and path", "DELETE /elsewhere?x HTTP/1.0\n", false, "x"},
      {"runs of white space", "  GET \t /cb?x=1   HTTP/1.1\r\n", false, "x=1"},
      {"no target", "GET\r\n", false, std::nullopt},
      {"blank line", "\r\n", false, std::nullopt},
      {"line ended by the stream", "GET /cb?x=1", true, "x=1"},
      {"nothing sent", "", true, std::nullopt},
      {"line longer than the read buffer", "GET /cb?v=" + long_value + " HTTP/1.1\r\n\r\n", false,
       "v=" + long_value},
      {"request line not UTF-8", "GET /cb?code=\xff&state=s HTTP/1.1\r\n", false, std::nullopt},
      {"only the first line counts", "GET /cb?x=1 HTTP/1.1\r\nX-Junk: \xff\r\n\r\n", false, "x=1"},
      {"line too long to be a browser's return",
       "GET /cb?v=" + std::string(kMostRequestLineBytes, 'b') + " HTTP/1.1\r\n", false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto pair = connect_pair();
    // A writer of its own, so that a line larger than the socket buffers cannot block the
    // test before the reader starts.
    std::thread writer([&] {
      pair.client.send(c.sent);
      if (c.end_sending) {
        pair.client.finish_sending();
      }
    });
    // 5 s is far above what these cases need, so only the content decides the result.
    EXPECT_EQ(read_query(pair.server_side.get(), 5s), c.query) << c.what;
    // Closing the server side makes a send that is still blocked fail, so joining the writer
    // cannot hang when read_query stopped early.
    pair.server_side.reset();
    writer.join();
  }
}

TEST(ReadQuery, GivesNoQueryWhenTheClientStaysSilentPastTheTimeLimit) {
  auto pair = connect_pair();
  // The client connected but never wrote, so read_query gives none after 100 ms.
  EXPECT_EQ(read_query(pair.server_side.get(), 100ms), std::nullopt);
}

TEST(ReadQuery, TheTimeLimitBoundsTheWholeLine) {
  auto pair = connect_pair();
  pair.client.send("GET /cb?code=");
  // A line that never ends gives none once the limit passes, even though its first bytes arrived
  // in time.
  EXPECT_EQ(read_query(pair.server_side.get(), 100ms), std::nullopt);
}

TEST(Respond, WritesTheWholeAnswerAndCloses) {
  auto pair = connect_pair();
  respond(std::move(pair.server_side), "Linked", "You can close this tab and go back to Pexil.");
  const std::string body =
      "<!doctype html><meta charset=utf-8><title>Linked</title><body style=\"font:15px/1.6 "
      "ui-monospace,monospace;background:#1a2138;color:#f5f1e8;display:flex;align-items:center;"
      "justify-content:center;height:100vh;margin:0\"><div style=\"text-align:center\"><h1 "
      "style=\"color:#e8517c;margin:0 0 8px\">Linked</h1><p style=\"color:#9aa3c4;margin:0\">"
      "You can close this tab and go back to Pexil.</p></div>";
  const std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  // The whole expected answer: Content-Length counts the body's bytes, and "Connection: close" is
  // followed by the server closing.
  EXPECT_EQ(pair.client.read_to_end(), expected);
  // 0 means the read ended in an orderly close rather than a reset.
  EXPECT_EQ(pair.client.last_read_error(), 0);
}

TEST(Respond, TheAnswerArrivesWhenTheRestOfTheRequestWasLeftUnread) {
  auto pair = connect_pair();
  // Only the request line is read; the 60,000-byte header stays unread in the server's buffer.
  pair.client.send("GET /cb?x=1 HTTP/1.1\r\nCookie: " + std::string(60'000, 'c') + "\r\n\r\n");
  ASSERT_EQ(read_query(pair.server_side.get(), 5s), std::optional<std::string>("x=1"));
  respond(std::move(pair.server_side), "pexil", "No code came back.");
  const std::string answer = pair.client.read_to_end();
  // The answer arrives complete and the connection closes in order, even with unread request bytes
  // left behind.
  EXPECT_EQ(pair.client.last_read_error(), 0);
  EXPECT_EQ(answer, answer_page("pexil", "No code came back."));
}

// This program does not ignore SIGPIPE: a write that raised it would end the test too.
TEST(Respond, IgnoresAClientThatHasGone) {
  auto pair = connect_pair();
  { LoopbackClient gone = std::move(pair.client); }
  // One byte to the closed client makes it reset the connection; once the reset is here,
  // every write of the answer fails.
  ::send(pair.server_side.get(), "x", 1, MSG_NOSIGNAL);
  // Waits up to 5 s for the reset to reach the server side before respond writes.
  pollfd reset{pair.server_side.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&reset, 1, 5000), 1);
  ASSERT_TRUE(reset.revents & (POLLERR | POLLHUP));
  // The test passes when respond returns; a write that raised SIGPIPE would end the process
  // instead.
  respond(std::move(pair.server_side), "pexil", "That request made no sense.");
}

}  // namespace
}  // namespace pexil::devicelink
