// A real Pexil under a flood of nearby messages from one peer (another loopback address,
// inside a network namespace of the benchmark's own): how long until the main page shows
// the last of 50,000 messages written at once, and how much memory its web process holds
// after 100,000. Each round starts a fresh Pexil.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "driven_pexil.hpp"
#include "flood_peer.hpp"
#include "private_namespace.hpp"
#include "temp_folder.hpp"

namespace {

using namespace pexil::testing;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr auto kLimit = seconds(600);
const std::string kChannel = "n_lobby";

std::string body_of(int i) {
  return "message " + std::to_string(i) + std::string(80, '.');
}

std::string lines(int first, int count) {
  std::string all;
  for (int i = first; i < first + count; ++i) {
    all += msg_line("m" + std::to_string(i), kChannel, "flood", body_of(i));
  }
  return all;
}

// Waits in the page until the stream's newest message is `body`.
json wait_shown(DrivenPexil& pexil, const std::string& body) {
  return pexil.script("const want = " + json(body).dump() + R"(;
      for (;;) {
        const bodies = document.querySelectorAll('.msg .msg-body');
        if (bodies.length && bodies[bodies.length - 1].textContent === want) return true;
        await new Promise((r) => setTimeout(r, 20));
      })",
                      kLimit);
}

}  // namespace

int main(int argc, char** argv) {
  if (!in_private_namespace()) {
    std::fprintf(stderr, "run inside scripts/in-netns (and scripts/with-xvfb)\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  TempFolder scratch("page-flood");
  const std::string first = lines(0, 50'000);
  const std::string second = lines(50'000, 50'000);
  std::vector<double> shown_s;
  std::vector<long> web_mib;
  for (int round = 0; round < rounds; ++round) {
    DrivenPexil pexil(PEXIL_PAGE_DRIVER, scratch.path() / ("round" + std::to_string(round)));
    if (!pexil.started() ||
        start_nearby_and_join(pexil, "ann", "lobby", kLimit) != json{{"ok", true}}) {
      std::fprintf(stderr, "Pexil did not start nearby mode\n%s\n", pexil.output().c_str());
      return 1;
    }
    std::optional<std::uint16_t> port;
    for (int i = 0; i < 500 && !(port = node_listening_port()); ++i) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    if (!port) {
      std::fprintf(stderr, "no node listener\n");
      return 1;
    }
    const long web_before = web_process_resident_kib(pexil.pid());
    std::atomic<bool> stop{false};
    FloodConnection peer("127.0.0.9", *port);
    if (!peer.send(hi_line("flood", "flood", {kChannel}), stop)) {
      std::fprintf(stderr, "the node did not take the greeting\n");
      return 1;
    }
    // The writer runs beside the wait: the node takes the lines only as fast as the page.
    auto started = steady_clock::now();
    std::thread writer([&] { (void)peer.send(first, stop, seconds(600)); });
    json shown = wait_shown(pexil, body_of(49'999));
    double took = std::chrono::duration<double>(steady_clock::now() - started).count();
    writer.join();
    if (shown != json{{"ok", true}}) {
      std::fprintf(stderr, "the last message never showed: %s\n", shown.dump().c_str());
      return 1;
    }
    std::thread more([&] { (void)peer.send(second, stop, seconds(600)); });
    shown = wait_shown(pexil, body_of(99'999));
    more.join();
    // Let the collector run its course before reading the web process's memory.
    std::this_thread::sleep_for(seconds(3));
    const long web_after = web_process_resident_kib(pexil.pid());
    shown_s.push_back(took);
    web_mib.push_back(web_after / 1024);
    std::printf(
        "round %d: last of 50,000 shown after %.2f s; web process %ld MiB before, "
        "%ld MiB after 100,000\n",
        round, took, web_before / 1024, web_after / 1024);
    std::fflush(stdout);
  }
  std::sort(shown_s.begin(), shown_s.end());
  std::sort(web_mib.begin(), web_mib.end());
  std::printf("median: last of 50,000 shown after %.2f s; web process %ld MiB after 100,000\n",
              shown_s[shown_s.size() / 2], web_mib[web_mib.size() / 2]);
  return 0;
}
