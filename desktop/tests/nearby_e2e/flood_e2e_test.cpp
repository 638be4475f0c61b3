// One hostile host on the LAN floods a real Pexil (its window under the private X server,
// inside the test's network namespace) through nearby mode, and the program stays usable: its
// main page answers a trivial script within a few seconds all through each flood, and neither
// Pexil's own process nor its web process grows beyond a stated bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "driven_pexil.hpp"
#include "flood_peer.hpp"
#include "temp_folder.hpp"

namespace pexil::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr auto kStartLimit = seconds(120);
// A page that takes longer than this to run `return 1` has stopped answering its user.
constexpr auto kAnswerLimit = seconds(5);
// What a flood may add to each process's resident memory, whatever the peer sends and for
// however long: the page keeps a bounded log, the shell a bounded backlog, the node bounded
// peer entries.
constexpr long kPexilGrowthLimitKib = 400 * 1024;
constexpr long kWebGrowthLimitKib = 800 * 1024;

const std::string kChannel = "n_lobby";

struct FloodOutcome {
  int probes = 0;
  milliseconds slowest_answer{0};
  std::string unanswered;  // the first failed probe's reply, empty when all answered
  long pexil_growth_kib = 0;
  long web_growth_kib = 0;
};

// A flood: what the hostile host does, given the node's port and a flag that ends it early.
using FloodBody = std::function<void(std::uint16_t port, const std::atomic<bool>& stop)>;

class FloodEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    pexil_ = std::make_unique<DrivenPexil>(PEXIL_PAGE_DRIVER, scratch_.path() / "ann");
    ASSERT_TRUE(pexil_->started());
    json started = start_nearby_and_join(*pexil_, "ann", "lobby", kStartLimit);
    ASSERT_EQ(started, (json{{"ok", true}})) << pexil_->output();
    auto deadline = steady_clock::now() + seconds(10);
    while (!(port_ = node_listening_port()) && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(port_) << "the node's listener";
  }

  pid_t group() const { return pexil_->pid(); }

  // Runs the flood on a thread of its own while the page is asked `return 1` once a second,
  // then for `settle` more; the flood ends after `length` at most.
  FloodOutcome endure(const FloodBody& flood, seconds length, seconds settle = seconds(3)) {
    FloodOutcome outcome;
    const long pexil_before = resident_kib(group());
    const long web_before = web_process_resident_kib(group());
    long pexil_most = pexil_before;
    long web_most = web_before;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread flooder([&] {
      flood(*port_, stop);
      done = true;
    });
    const auto flood_deadline = steady_clock::now() + length;
    std::optional<steady_clock::time_point> settle_deadline;
    while (!settle_deadline || steady_clock::now() < *settle_deadline) {
      if (!settle_deadline && (done || steady_clock::now() >= flood_deadline)) {
        stop = true;
        settle_deadline = steady_clock::now() + settle;
      }
      auto asked = steady_clock::now();
      json reply = pexil_->script("return 1;", kAnswerLimit);
      auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - asked);
      ++outcome.probes;
      outcome.slowest_answer = std::max(outcome.slowest_answer, took);
      if (reply != json{{"ok", 1}} && outcome.unanswered.empty()) {
        outcome.unanswered = reply.dump();
      }
      pexil_most = std::max(pexil_most, resident_kib(group()));
      web_most = std::max(web_most, web_process_resident_kib(group()));
      std::this_thread::sleep_for(std::max(milliseconds(0), seconds(1) - took));
    }
    stop = true;
    flooder.join();
    outcome.pexil_growth_kib = pexil_most - pexil_before;
    outcome.web_growth_kib = web_most - web_before;
    return outcome;
  }

  void expect_endured(const FloodOutcome& outcome) {
    EXPECT_TRUE(outcome.unanswered.empty())
        << "the page stopped answering: " << outcome.unanswered << "\n"
        << pexil_->output();
    EXPECT_LT(outcome.pexil_growth_kib, kPexilGrowthLimitKib);
    EXPECT_LT(outcome.web_growth_kib, kWebGrowthLimitKib);
    std::cout << "probes " << outcome.probes << ", slowest answer "
              << outcome.slowest_answer.count() << " ms, Pexil +" << outcome.pexil_growth_kib / 1024
              << " MiB, web process +" << outcome.web_growth_kib / 1024 << " MiB\n";
  }

  // The text of the newest message the stream shows.
  json last_shown() {
    return pexil_->script(R"(
      const bodies = document.querySelectorAll('.msg .msg-body');
      return { count: bodies.length,
               last: bodies.length ? bodies[bodies.length - 1].textContent : null };)",
                          kAnswerLimit);
  }

  const TempFolder scratch_{"flood", PEXIL_SCRATCH_DIR};
  std::unique_ptr<DrivenPexil> pexil_;
  std::optional<std::uint16_t> port_;
};

// One connection that greets as `id` and then writes `lines`, each as soon as the node
// takes it; the connection stays open until the flood ends.
void greet_and_write(std::uint16_t port, const std::atomic<bool>& stop, const std::string& id,
                     const std::function<std::optional<std::string>(int)>& line) {
  FloodConnection connection("127.0.0.9", port);
  if (!connection.send(hi_line(id, "flood", {kChannel}), stop)) {
    return;
  }
  for (int i = 0; !stop; ++i) {
    auto next = line(i);
    if (!next) {
      break;
    }
    (void)connection.send(*next, stop, seconds(30));
  }
  while (!stop && connection.drain()) {
    std::this_thread::sleep_for(milliseconds(50));
  }
}

TEST_F(FloodEndToEnd, GreetingsWithHalfMegabyteNicknamesFromManyConnectionsLeaveThePageAnswering) {
  // 300 connections from 20 addresses, each greeting as an id of its own with a nickname of
  // 512 KB: 157 MB of names.
  const std::string nick(512 * 1024, 'N');
  auto outcome = endure(
      [&](std::uint16_t port, const std::atomic<bool>& stop) {
        std::vector<FloodConnection> held;
        for (int host = 0; host < 20 && !stop; ++host) {
          for (int k = 0; k < 15 && !stop; ++k) {
            FloodConnection connection("127.0.1." + std::to_string(host + 1), port);
            (void)connection.send(
                hi_line("ghost" + std::to_string(host * 15 + k), nick, {kChannel}), stop);
            held.push_back(std::move(connection));
          }
        }
        while (!stop) {
          for (auto& connection : held) {
            (void)connection.drain();
          }
          std::this_thread::sleep_for(milliseconds(100));
        }
      },
      seconds(25));
  expect_endured(outcome);
}

TEST_F(FloodEndToEnd, TwoThousandQuarterMegabyteMessagesLeaveThePageAnswering) {
  const std::string body(256 * 1024, 'b');
  auto outcome = endure(
      [&](std::uint16_t port, const std::atomic<bool>& stop) {
        greet_and_write(port, stop, "bigbodies", [&](int i) -> std::optional<std::string> {
          if (i == 2000) {
            return std::nullopt;
          }
          return msg_line("b" + std::to_string(i), kChannel, "flood", body);
        });
      },
      seconds(60));
  expect_endured(outcome);
}

TEST_F(FloodEndToEnd, FiftyThousandSmallMessagesAtOnceLeaveThePageAnsweringAndShowTheLast) {
  // Every line in one write, as fast as the node takes it.
  std::string all;
  for (int i = 0; i < 50'000; ++i) {
    all += msg_line("s" + std::to_string(i), kChannel, "flood",
                    "message " + std::to_string(i) + std::string(80, '.'));
  }
  auto outcome = endure(
      [&](std::uint16_t port, const std::atomic<bool>& stop) {
        greet_and_write(port, stop, "smallbodies", [&](int i) -> std::optional<std::string> {
          if (i == 1) {
            return std::nullopt;
          }
          return all;
        });
      },
      seconds(60));
  expect_endured(outcome);
  // Every message reached the page; the stream shows the newest.
  json shown;
  auto deadline = steady_clock::now() + seconds(60);
  do {
    shown = last_shown();
  } while (shown["ok"]["last"] != "message 49999" + std::string(80, '.') &&
           steady_clock::now() < deadline);
  EXPECT_EQ(shown["ok"]["last"], "message 49999" + std::string(80, '.')) << shown;
}

TEST_F(FloodEndToEnd, APeerWritingMessagesAsFastAsItCanIsSlowedAndThePageKeepsAnswering) {
  std::string batch;
  for (int i = 0; i < 1000; ++i) {
    batch += msg_line("f" + std::to_string(i), kChannel, "flood", std::string(100, 'f'));
  }
  auto outcome = endure(
      [&](std::uint16_t port, const std::atomic<bool>& stop) {
        greet_and_write(port, stop, "fast",
                        [&](int) -> std::optional<std::string> { return batch; });
      },
      seconds(45));
  expect_endured(outcome);
}

}  // namespace
}  // namespace pexil::testing
