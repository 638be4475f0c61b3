// Time from `register_service` on one responder to "service resolved" at another one in
// the same network namespace, against python3-zeroconf doing the same. Runs only inside a
// private namespace: scripts/mdns-bench starts it there.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "mdns/responder.hpp"
#include "private_namespace.hpp"

namespace {

using namespace pexil::mdns;
using Millis = std::chrono::duration<double, std::milli>;

constexpr const char* kType = "_pexil._tcp.local.";

std::vector<double> measure_ours(int rounds) {
  auto publisher = create_default().value();
  auto browser = create_default().value();
  auto channel = browser->browse(kType).value();
  std::vector<double> samples;
  for (int round = 0; round < rounds; ++round) {
    char instance[13];
    std::snprintf(instance, sizeof instance, "%012x", 0xA0000000u + static_cast<unsigned>(round));
    const std::string full = std::string(instance) + "." + kType;
    auto record = build_service_record(kType, instance, std::string(instance) + ".local.",
                                       static_cast<std::uint16_t>(40000 + round),
                                       {{"id", instance}, {"nick", "bench"}, {"chans", ""}})
                      .value();
    const auto start = std::chrono::steady_clock::now();
    if (!publisher->register_service(record).ok()) {
      continue;
    }
    while (true) {
      auto event = channel->wait_next(std::chrono::seconds(10));
      if (!event) {
        break;
      }
      const auto* resolved = std::get_if<ServiceResolved>(&*event);
      if (resolved != nullptr && resolved->service.full_name == full) {
        samples.push_back(Millis(std::chrono::steady_clock::now() - start).count());
        break;
      }
    }
    publisher->unregister_service(full).wait();
    // Let the goodbye's removal pass so the next round starts from a quiet cache.
    while (channel->wait_next(std::chrono::milliseconds(1500)).ok()) {
    }
  }
  return samples;
}

// How long the peer's script may take for one round (a register, a resolve and the
// goodbye's pause), and for its start.
constexpr std::chrono::seconds kPeerRoundLimit{10};
constexpr std::chrono::seconds kPeerStartLimit{60};

std::vector<double> measure_peer(int rounds, const std::string& script) {
  pexil::testing::ChildOptions options;
  options.output = pexil::testing::ChildOptions::Stream::kPipe;
  pexil::testing::ChildProcess peer({"/usr/bin/python3", script, std::to_string(rounds)}, options);
  const auto output = peer.read_output(kPeerStartLimit + rounds * kPeerRoundLimit);
  if (!output) {
    return {};
  }
  auto parsed = nlohmann::json::parse(*output, nullptr, false);
  if (!parsed.is_array()) {
    return {};
  }
  return parsed.get<std::vector<double>>();
}

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) {
    return 0;
  }
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

void report(const char* who, const std::vector<double>& samples) {
  std::printf("%-18s n=%-3zu median %8.2f ms  p90 %8.2f ms  min %8.2f ms  max %8.2f ms\n", who,
              samples.size(), percentile(samples, 0.5), percentile(samples, 0.9),
              percentile(samples, 0.0), percentile(samples, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (!pexil::testing::in_private_namespace()) {
    std::fprintf(stderr,
                 "refusing to run outside a private network namespace: use scripts/mdns-bench\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const auto ours = measure_ours(rounds);
  const auto peer = measure_peer(rounds, PEXIL_MDNS_BENCH_DIR "/zeroconf_register_to_resolved.py");
  std::printf("register -> service resolved, same namespace, %d rounds\n", rounds);
  report("pexil mdns", ours);
  report("python3-zeroconf", peer);
  if (!ours.empty() && !peer.empty()) {
    std::printf("median ratio (ours / zeroconf): %.4f\n",
                percentile(ours, 0.5) / percentile(peer, 0.5));
  }
  return ours.size() == static_cast<std::size_t>(rounds) ? 0 : 1;
}
