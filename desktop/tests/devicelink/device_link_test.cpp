/*
 * Drives start_device_link end to end against a scripted browser and a local token server. It
 * checks the link address the attempt opens, the page it answers each loopback return with, the
 * code exchange, the deadline and whether the listener is closed afterwards. Each test builds an
 * Attempt, which fills a DeviceLinkEnvironment with a ManualClock, a host-name script and an
 * open_url hook. That hook parses the link address and at once connects clients that write the
 * queued request lines, so the listener already holds them when the attempt starts reading.
 * Attempt::run advances the clock through each pause and records the wake times, so timeouts are
 * tested without real waiting. The last tests call judge_return directly and use the overload of
 * start_device_link that takes a spawner.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/panic.hpp"
#include "crypto/base64.hpp"
#include "crypto/sha256.hpp"
#include "devicelink/device_link.hpp"
#include "devicelink/loopback_exchange.hpp"
#include "devicelink/query_param.hpp"
#include "loopback_client.hpp"
#include "manual_clock.hpp"
#include "temp_folder.hpp"
#include "test_tls.hpp"
#include "tool_script.hpp"

namespace pexil::devicelink {
namespace {

using namespace std::chrono_literals;
using pexil::testing::ManualClock;
using pexil::testing::TempFolder;
using testing::answer_message;
using testing::answer_title;
using testing::LoopbackClient;
using testing::RecordedRequest;
using testing::TestAuthority;
using testing::TokenServer;
using testing::write_script;

// What the browser finds in the link address.
struct LinkRequest {
  // The whole address as opened, so a test can compare it with the exact string it expects.
  std::string address;
  std::string device_name;
  std::string redirect_uri;
  std::string state;
  std::string code_challenge;
  // Stays 0 when redirect_uri lacks the loopback prefix, so asserting a non-zero port shows that
  // one was found.
  std::uint16_t port = 0;
};

// When there is no '?', find gives npos and npos + 1 wraps to 0, so the whole address is taken as
// the query. Each value is decoded by param, and an absent key becomes an empty string.
LinkRequest parse_link(const std::string& address) {
  const std::string query = address.substr(address.find('?') + 1);
  LinkRequest link{address, param(query, "device_name").value_or(""),
                   param(query, "redirect_uri").value_or(""), param(query, "state").value_or(""),
                   param(query, "code_challenge").value_or("")};
  const std::string prefix = "http://127.0.0.1:";
  if (link.redirect_uri.starts_with(prefix)) {
    link.port = static_cast<std::uint16_t>(std::stoi(link.redirect_uri.substr(prefix.size())));
  }
  return link;
}

// Replaces "{state}" with the attempt's state.
std::string with_state(std::string text, const std::string& state) {
  // Each pass searches again from the start after the previous replacement; 7 is the length of
  // "{state}".
  for (auto at = text.find("{state}"); at != std::string::npos; at = text.find("{state}")) {
    text.replace(at, 7, state);
  }
  return text;
}

// One attempt in a test environment: a manual clock, a host-name tool of the test's own, and
// a "browser" that, when the link address is opened, connects to the listener and writes
// request lines. The listener keeps them queued, so the attempt answers them in order
// without pausing; the clock moves only when the attempt pauses or the test moves it.
class Attempt {
 public:
  // The environment is filled here so a test can override any field before run. The host-name
  // script fixes the device name to "test box", which the expected link addresses contain.
  Attempt() {
    name_tool_ = write_script(folder_, "hostname", "printf 'test box\\n'");
    environment.hostname_tool = name_tool_;
    environment.clock = clock;
    environment.entropy = system_entropy();
    environment.root_certificates = TestAuthority::instance().ca_pem();
    // Runs on the attempt's thread while its listener is open. It records the address, connects
    // the optional silent client first, then writes each queued request line, and only then
    // releases wait_for_handover. Because every client connects before the hook returns, their
    // connections are already queued when the attempt first accepts. open_result is what the
    // attempt gets back; a failure stops the attempt right after the address is built.
    environment.open_url = [this](const std::string& address) -> Result<void> {
      opened.push_back(address);
      link = parse_link(address);
      // The silent client writes nothing, so it holds the first accept until the read timeout
      // passes or the test writes to it.
      if (silent_first) {
        clients.emplace_back(link.port);
      }
      for (const auto& line : request_lines) {
        come_back(line);
      }
      // Tells a test on another thread that link and clients are filled in.
      handed_over_.set_value();
      return open_result;
    };
  }

  // Runs the attempt on a thread of its own and, each time it pauses, moves the clock to the
  // end of the pause (after `before_wake`, when set), until the attempt ends.
  Result<std::string> run(const std::string& server, std::optional<std::string> web = {}) {
    // Written on the attempt thread and read only after join, which orders the two accesses.
    std::optional<Result<std::string>> result;
    std::atomic<bool> ended = false;
    std::thread attempt([&] {
      result.emplace(start_device_link(server, std::move(web), environment));
      ended = true;
    });
    while (!ended) {
      if (clock->wait_for_sleepers(1, 1ms)) {
        // Runs before the clock moves to the wake the attempt waits for. A connection made here is
        // therefore queued when the attempt wakes.
        if (before_wake) {
          before_wake(*clock->next_wake());
        }
        wakes.push_back(*clock->advance_to_next_wake());
      }
    }
    attempt.join();
    return std::move(*result);
  }

  // Connects to the listener and writes the line, with the attempt's state in it.
  void come_back(const std::string& line) {
    // Each return is a connection of its own. clients keeps them in connection order, so answers()
    // lines up with the order the returns were made.
    clients.emplace_back(link.port);
    clients.back().send(with_state(line, link.state));
  }

  // Waits until the link address has been handed over; `link` and `clients` are then set.
  bool wait_for_handover() {
    // Bounded so that a stuck attempt fails the test instead of hanging it. A promise hands out
    // its future once, so this may be called only once per Attempt.
    return handed_over_.get_future().wait_for(20s) == std::future_status::ready;
  }

  // The answer pages the browser got, in order.
  std::vector<std::string> answers() {
    std::vector<std::string> all;
    // read_to_end blocks until the attempt closes each connection or the client's receive limit
    // passes, so this is called after the attempt has ended. A connection the attempt never
    // accepted yields an empty string.
    for (auto& client : clients) {
      all.push_back(client.read_to_end());
    }
    return all;
  }

  // Shared with the environment, so the test thread and the attempt see the same time.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  DeviceLinkEnvironment environment;
  std::vector<std::string> request_lines;
  bool silent_first = false;
  // Default-constructed, which is success, unless a test sets a failure.
  Result<void> open_result;
  std::vector<std::string> opened;
  LinkRequest link;
  std::vector<LoopbackClient> clients;
  // Receives the wake time, counted from the clock's start, that the attempt is paused until.
  std::function<void(Clock::duration next_wake)> before_wake;
  std::vector<Clock::duration> wakes;  // the ends of the pauses, counted from the clock's start

 private:
  // Holds the host-name script for as long as the attempt can run it.
  TempFolder folder_;
  std::string name_tool_;
  std::promise<void> handed_over_;
};

// Only the target on the first line matters to the attempt; the header just makes the request look
// like a browser's.
std::string request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A refused connect means nothing listens on the port any more, which is how the tests check the
// listener closed with the attempt.
bool port_accepts(std::uint16_t port) {
  return LoopbackClient(port).connected();
}

TEST(DeviceLink, OpensTheLinkPageWithItsKeysInOrder) {
  Attempt attempt;
  TempFolder folder;
  // The leading space is trimmed away, and the remaining bytes are percent-encoded one by one in
  // the expected address.
  attempt.environment.hostname_tool = write_script(folder, "name", "printf ' Zoë’s Mac 2\\n'");
  attempt.open_result = fail("no default browser");
  // The failing open_url ends the attempt with its own error right after the address is built. The
  // two trailing slashes of the web address are cut before /link.html.
  const auto result = attempt.run("https://chat.example", "https://web.example//");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no default browser");

  ASSERT_EQ(attempt.opened.size(), 1u);
  const LinkRequest& link = attempt.link;
  ASSERT_NE(link.port, 0);
  EXPECT_EQ(link.state.size(), 22u);
  // 43 is the unpadded base64url length of a 32-byte SHA-256 digest.
  EXPECT_EQ(link.code_challenge.size(), 43u);
  EXPECT_EQ(link.address,
            "https://web.example/link.html?device_name=Zo%C3%AB%E2%80%99s%20Mac%202"
            "&platform=desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                std::to_string(link.port) + "%2Fcb&state=" + link.state +
                "&code_challenge=" + link.code_challenge + "&code_challenge_method=S256");
  // The listener went with the attempt.
  EXPECT_FALSE(port_accepts(link.port));
}

TEST(DeviceLink, TheWebAddressDefaultsToTheServer) {
  struct Case {
    const char* what;
    std::string server;
    std::optional<std::string> web;
    std::string starts_with;
  };
  // When the web address is absent, the server address is used with its trailing slashes cut. An
  // empty web address is not replaced, so the link starts with "/link.html". Slashes inside a path
  // are kept.
  const Case cases[] = {
      {"web absent", "https://chat.example///", std::nullopt,
       "https://chat.example/link.html?device_name=test%20box&platform=desktop&"},
      {"web empty", "https://chat.example", "", "/link.html?device_name=test%20box&"},
      {"web given", "https://chat.example", "http://web.example:8080/",
       "http://web.example:8080/link.html?device_name="},
      {"only the trailing slashes are cut", "https://chat.example", "https://web.example/a//b//",
       "https://web.example/a//b/link.html?"},
  };
  for (const auto& c : cases) {
    // A fresh Attempt per case, because its promise and clock can serve only one attempt.
    Attempt attempt;
    attempt.open_result = fail("stop here");
    EXPECT_FALSE(attempt.run(c.server, c.web).ok());
    ASSERT_EQ(attempt.opened.size(), 1u) << c.what;
    EXPECT_TRUE(attempt.opened[0].starts_with(c.starts_with))
        << c.what << ": " << attempt.opened[0];
  }
}

TEST(DeviceLink, AnswersEveryReturnByTheFirstCaseThatFitsAndRedeemsTheCode) {
  TokenServer server([](const RecordedRequest&) {
    return TokenServer::Reply{200, R"({"token":"session-token"})"};
  });
  struct Step {
    std::string target;
    std::string title;
    std::string message;
  };
  // Each return is judged in turn. A return without a query makes no sense. A missing, mismatched,
  // suffixed or wrongly cased state, or a state that is not the first one given, is not from this
  // app. A matching state without a code value gets "No code came back." The last return links:
  // its first code "a%20b" decodes to "a b" and wins over "second".
  const std::vector<Step> steps = {
      {"/favicon.ico", "pexil", "That request made no sense."},
      {"/cb?code=abc", "pexil", "That link did not come from this app."},
      {"/cb?state=wrong&code=abc", "pexil", "That link did not come from this app."},
      {"/cb?state=wrong&state={state}&code=abc", "pexil", "That link did not come from this app."},
      {"/cb?state={state}x&code=abc", "pexil", "That link did not come from this app."},
      {"/cb?STATE={state}&code=abc", "pexil", "That link did not come from this app."},
      {"/cb?state={state}", "pexil", "No code came back."},
      {"/cb?state={state}&code", "pexil", "No code came back."},
      {"/cb?code=a%20b&state={state}&code=second", "Linked",
       "You can close this tab and go back to Pexil."},
  };
  Attempt attempt;
  for (const auto& step : steps) {
    attempt.request_lines.push_back(request(step.target));
  }
  // Trailing slashes on the server address are cut, so the exchange still goes to the path checked
  // below.
  const auto token = attempt.run(server.address() + "///");
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(*token, "session-token");

  const auto answers = attempt.answers();
  ASSERT_EQ(answers.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(answer_title(answers[i]), steps[i].title) << steps[i].target;
    EXPECT_EQ(answer_message(answers[i]), steps[i].message) << steps[i].target;
    // Refusals are answered with 200 too; only the page text differs.
    EXPECT_TRUE(answers[i].starts_with("HTTP/1.1 200 OK\r\n")) << steps[i].target;
  }
  // Every return was already queued, so the attempt never paused.
  EXPECT_TRUE(attempt.wakes.empty());

  const auto requests = server.requests();
  // Only the linking return is redeemed, once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/auth/device-link/token");
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["code"], "a b");
  EXPECT_EQ(body["redirect_uri"], "http://127.0.0.1:" + std::to_string(attempt.link.port) + "/cb");
  // The PKCE S256 relation: the challenge in the link is base64url(SHA-256(verifier)).
  const std::string verifier = body["code_verifier"];
  EXPECT_EQ(verifier.size(), 86u);
  EXPECT_EQ(crypto::base64url(crypto::sha256(std::string_view(verifier))),
            attempt.link.code_challenge);
  EXPECT_FALSE(port_accepts(attempt.link.port));
}

TEST(DeviceLink, EndsWithTheBrowsersResult) {
  struct Case {
    const char* what;
    std::string target;
    int status;  // of the token server
    bool ok;
    std::string text;  // the token or the failure
    std::string page;
    std::string sent_code;  // what reached the token server; none when empty and not ok
  };
  // An error value refuses even when empty and even next to a code, and then nothing is sent to
  // the token server. An empty code is still redeemed. Any method and path is accepted, and
  // "c%2B1" decodes to "c+1". A 401 from the token server fails the attempt even though the
  // browser was already shown "Linked".
  const Case cases[] = {
      {"error refuses", "/cb?state={state}&error=access+denied", 200, false,
       "link refused: access denied", "Not linked", ""},
      {"error wins over code", "/cb?code=abc&state={state}&error=denied", 200, false,
       "link refused: denied", "Not linked", ""},
      {"empty error still refuses", "/cb?state={state}&error=", 200, false,
       "link refused: ", "Not linked", ""},
      {"empty code is redeemed", "/cb?state={state}&code=", 200, true, "token-for-", "Linked", ""},
      {"any method and path", "/elsewhere?state={state}&code=c%2B1", 200, true, "token-for-c+1",
       "Linked", "c+1"},
      {"exchange refused after the page", "/cb?state={state}&code=zz", 401, false,
       "server refused the code (401 Unauthorized)", "Linked", "zz"},
  };
  for (const auto& c : cases) {
    // Echoes the received code into the token, so each result shows which code reached the server.
    TokenServer server([&](const RecordedRequest& request) {
      const std::string code = nlohmann::json::parse(request.body)["code"];
      return TokenServer::Reply{c.status, nlohmann::json{{"token", "token-for-" + code}}.dump()};
    });
    Attempt attempt;
    attempt.request_lines = {request(c.target)};
    const auto result = attempt.run(server.address());
    ASSERT_EQ(result.ok(), c.ok) << c.what << ": " << (result.ok() ? *result : result.error());
    EXPECT_EQ(result.ok() ? *result : result.error(), c.text) << c.what;
    const auto answers = attempt.answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answer_title(answers[0]), c.page) << c.what;
    // A "Linked" page means the attempt tried to redeem, even when the server then refused.
    const bool redeemed = c.page == "Linked";
    ASSERT_EQ(server.requests().size(), redeemed ? 1u : 0u) << c.what;
    if (redeemed) {
      EXPECT_EQ(nlohmann::json::parse(server.requests()[0].body)["code"], c.sent_code) << c.what;
    }
  }
}

TEST(DeviceLink, ASilentClientGetsNoSenseAfterTheReadTimeOutAndTheWaitGoesOn) {
  TokenServer server([](const RecordedRequest&) {
    return TokenServer::Reply{200, R"({"token":"t"})"};
  });
  Attempt attempt;
  attempt.environment.read_timeout = 100ms;
  // The silent client is connected before the two request lines, so it is accepted first and holds
  // the attempt until the 100 ms read timeout.
  attempt.silent_first = true;
  // The first line carries a code the test marks as not UTF-8; its return is answered as nonsense
  // and the wait goes on to the second.
  attempt.request_lines = {"GET /cb?code=\xC3\x28&state={state} HTTP/1.1\r\n\r\n",
                           request("/cb?state={state}&code=ok")};
  const auto token = attempt.run(server.address());
  ASSERT_TRUE(token.ok()) << token.error();
  const auto answers = attempt.answers();
  // The silent client, then the two written lines, in connection order.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answer_message(answers[0]), "That request made no sense.");  // silent
  EXPECT_EQ(answer_message(answers[1]), "That request made no sense.");  // not UTF-8
  EXPECT_EQ(answer_title(answers[2]), "Linked");
}

TEST(DeviceLink, TimesOutWhenNoUsableReturnComesBeforeTheDeadline) {
  Attempt attempt;
  // The only return has no code, so it is answered and the attempt keeps waiting until the
  // deadline.
  attempt.request_lines = {request("/cb?state={state}")};
  const auto result = attempt.run("https://chat.example");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "timed out waiting for approval");
  // 180 s in pauses of 150 ms reach the deadline itself; only one more passes it.
  ASSERT_EQ(attempt.wakes.size(), 1201u);
  for (std::size_t i = 0; i < attempt.wakes.size(); ++i) {
    // Pauses follow each other with no drift: wake i ends at 150 ms × (i + 1).
    ASSERT_EQ(attempt.wakes[i], 150ms * static_cast<int>(i + 1)) << i;
  }
  EXPECT_EQ(answer_message(attempt.answers()[0]), "No code came back.");
  EXPECT_FALSE(port_accepts(attempt.link.port));
}

TEST(DeviceLink, TakesReturnsThatArriveWhileItPausesUpToTheDeadlineItself) {
  TokenServer server([](const RecordedRequest&) {
    return TokenServer::Reply{200, R"({"token":"t"})"};
  });
  struct Case {
    const char* what;
    Clock::duration arrives_before;  // the end of the pause before which the browser returns
    bool linked;
    std::size_t pauses;
  };
  // 180150ms is 180 s plus 150 ms, the end of the 1201st pause. A return queued before the wake at
  // 180 s is still taken, after 1200 pauses. One queued before the next wake finds the deadline
  // passed.
  const Case cases[] = {
      {"during the first pause", 150ms, true, 1},
      {"during the pause that ends at the deadline", 180s, true, 1200},
      {"during the pause that ends past the deadline", 180150ms, false, 1201},
  };
  for (const auto& c : cases) {
    Attempt attempt;
    // Runs on the test thread before the clock reaches next_wake, so the connection is already
    // queued when the attempt wakes.
    attempt.before_wake = [&](Clock::duration next_wake) {
      if (next_wake == c.arrives_before) {
        attempt.come_back(request("/cb?state={state}&code=c"));
      }
    };
    const auto result = attempt.run(server.address());
    ASSERT_EQ(result.ok(), c.linked) << c.what << ": " << (result ? *result : result.error());
    if (!c.linked) {
      EXPECT_EQ(result.error(), "timed out waiting for approval") << c.what;
    }
    EXPECT_EQ(attempt.wakes.size(), c.pauses) << c.what;
    ASSERT_EQ(attempt.clients.size(), 1u) << c.what;
    // A return that the attempt never took finds the listener gone, with no page.
    EXPECT_EQ(answer_title(attempt.answers()[0]), c.linked ? "Linked" : "") << c.what;
  }
}

// How many connections wait on this process's listening socket at `port`, or none when
// there is no such socket.
std::optional<std::uint32_t> queued_connections(std::uint16_t port) {
  // Scans this process's descriptors for a listening IPv4 socket bound to port. getsockopt fails
  // on a descriptor that is not a socket, which skips it.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) {
      continue;
    }
    sockaddr_in address{};
    length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != port) {
      continue;
    }
    // For a listening socket the system reports its accept queue as the unacknowledged count.
    tcp_info info{};
    length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
      return std::nullopt;
    }
    return info.tcpi_unacked;
  }
  // No listening socket on that port was found.
  return std::nullopt;
}

// Waits (bounded) until the attempt has taken connections from its listener's queue so that
// `left` remain.
bool wait_until_queued(std::uint16_t port, std::uint32_t left) {
  // 20 s of real time, so a listener that never drains fails the test instead of hanging it.
  const auto until = std::chrono::steady_clock::now() + 20s;
  // nullopt never equals left, so a missing socket keeps the loop polling until the bound.
  while (queued_connections(port) != left) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(DeviceLink, ARequestTakenBeforeTheDeadlineIsAnsweredFirst) {
  TokenServer server([](const RecordedRequest&) {
    return TokenServer::Reply{200, R"({"token":"late-token"})"};
  });
  struct Case {
    const char* what;
    std::string first;  // sent once the attempt reads it and the deadline has passed
    std::string result;
    std::string first_page;
  };
  const Case cases[] = {
      // The wait ends with the code before the deadline is looked at again.
      {"a code", "/cb?state={state}&code=late", "late-token", "Linked"},
      // The next accept finds the deadline passed: the queued return is never taken.
      {"no code", "/cb?state={state}", "timed out waiting for approval", "pexil"},
  };
  for (const auto& c : cases) {
    Attempt attempt;
    // A one-minute read limit on the manual clock never runs out here, so the silent connection is
    // read until the test writes to it.
    attempt.environment.read_timeout = 1min;
    attempt.silent_first = true;
    // Queued behind the silent client; whether it is ever taken is what the two cases tell apart.
    attempt.request_lines = {request("/cb?state={state}&code=queued")};
    std::optional<Result<std::string>> result;
    std::thread running([&] { result.emplace(attempt.run(server.address())); });
    ASSERT_TRUE(attempt.wait_for_handover()) << c.what;
    // The silent connection is taken and being read; the queued one waits behind it.
    ASSERT_TRUE(wait_until_queued(attempt.link.port, 1)) << c.what;
    // The clock moves while the attempt is blocked reading rather than pausing, so the deadline
    // passes with no wake recorded.
    attempt.clock->advance(1h);
    // clients[0] is the silent client the attempt is reading.
    attempt.clients[0].send(with_state(request(c.first), attempt.link.state));
    running.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result ? **result : result->error(), c.result) << c.what;
    const auto answers = attempt.answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answer_title(answers[0]), c.first_page) << c.what;
    EXPECT_EQ(answers[1], "") << c.what;  // never taken
    EXPECT_TRUE(attempt.wakes.empty()) << c.what;
  }
}

TEST(DeviceLink, StopsBeforeTheListenerWhenTheRandomSourceFails) {
  std::vector<PanicInfo> panics;
  const PanicHook previous =
      set_panic_hook([&panics](const PanicInfo& info) { panics.push_back(info); });
  Attempt attempt;
  attempt.environment.entropy = [](std::span<std::uint8_t>) -> Result<void> {
    return fail("Operation not permitted (os error 1)");
  };
  const auto result = attempt.run("https://chat.example");
  set_panic_hook(previous);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no system randomness: Operation not permitted (os error 1)");
  // The randomness failure stops the attempt before any address is built or opened.
  EXPECT_TRUE(attempt.opened.empty());
  // Reported to the panic hook once, and the attempt's thread goes on to answer.
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].message, result.error());
}

TEST(DeviceLink, ConcurrentAttemptsShareNothing) {
  TokenServer server([](const RecordedRequest& request) {
    const std::string code = nlohmann::json::parse(request.body)["code"];
    return TokenServer::Reply{200, nlohmann::json{{"token", "for-" + code}}.dump()};
  });
  Attempt first;
  Attempt second;
  first.request_lines = {request("/cb?state={state}&code=one")};
  second.request_lines = {request("/cb?state={state}&code=two")};
  std::optional<Result<std::string>> first_result;
  // The first attempt runs on another thread while the second runs on this one, each with its own
  // clock, listener and state.
  std::thread other([&] { first_result = first.run(server.address()); });
  const auto second_result = second.run(server.address());
  other.join();
  ASSERT_TRUE(first_result->ok() && second_result.ok());
  EXPECT_EQ(**first_result, "for-one");
  EXPECT_EQ(*second_result, "for-two");
  EXPECT_NE(first.link.port, second.link.port);
  EXPECT_NE(first.link.state, second.link.state);
}

TEST(DeviceLink, HandsTheExchangeToAnotherThreadOrRunsItWhenNoneMayStart) {
  TokenServer server([](const RecordedRequest&) {
    return TokenServer::Reply{200, R"({"token":"t"})"};
  });
  for (const bool may_start : {true, false}) {
    Attempt attempt;
    attempt.request_lines = {request("/cb?state={state}&code=c")};
    std::thread exchange_thread;
    // When the spawner refuses, the attempt runs the exchange itself, so the callback fires on
    // this thread.
    const Spawner spawn = [&](std::function<void()> exchange) -> Result<void> {
      if (!may_start) {
        return fail("no thread");
      }
      exchange_thread = std::thread(std::move(exchange));
      return {};
    };
    std::optional<Result<std::string>> token;
    std::thread::id answered_on;
    // No Attempt::run moves the clock here; none is needed, because the only return is already
    // queued when the attempt reads. Joining the spawned thread below makes token safe to read.
    start_device_link(server.address(), {}, attempt.environment, spawn,
                      [&](Result<std::string> result) {
                        token.emplace(std::move(result));
                        answered_on = std::this_thread::get_id();
                      });
    if (exchange_thread.joinable()) {
      exchange_thread.join();
    }
    ASSERT_TRUE(token && token->ok()) << may_start;
    EXPECT_EQ(**token, "t");
    EXPECT_EQ(answered_on == std::this_thread::get_id(), !may_start);
    EXPECT_FALSE(port_accepts(attempt.link.port));
  }
}

TEST(JudgeReturn, ComparesTheStateByteForByte) {
  // The state must match in full: a prefix "ab" or a different last byte gives kWait. An empty
  // state matches an empty expected state, and a missing query gives the nonsense message.
  EXPECT_EQ(judge_return(std::string("state=abc&code=1"), "abc").outcome,
            ReturnVerdict::Outcome::kCode);
  EXPECT_EQ(judge_return(std::string("state=ab&code=1"), "abc").outcome,
            ReturnVerdict::Outcome::kWait);
  EXPECT_EQ(judge_return(std::string("state=abd&code=1"), "abc").outcome,
            ReturnVerdict::Outcome::kWait);
  EXPECT_EQ(judge_return(std::string("state=&code=1"), "").outcome, ReturnVerdict::Outcome::kCode);
  EXPECT_EQ(judge_return(std::nullopt, "abc").message, "That request made no sense.");
}

}  // namespace
}  // namespace pexil::devicelink
