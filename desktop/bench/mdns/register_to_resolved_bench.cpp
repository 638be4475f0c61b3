// Time from `register_service` on one responder to "service resolved" at another one in
// the same network namespace, against python3-zeroconf doing the same twice: as it registers
// by default, probing for the name first (about 350 ms of waits), and with that probing
// skipped, as our responder skips it. The sides take turns; the peer registers a service
// type of its own, so neither side resolves the other's records. Runs only inside a private
// namespace: scripts/mdns-bench starts it there.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "mdns/responder.hpp"
#include "private_namespace.hpp"

namespace {

using namespace pexil::mdns;
using Millis = std::chrono::duration<double, std::milli>;

constexpr const char* kType = "_pexil._tcp.local.";

// One register on our responder, timed until the browsing one resolves it; nothing when it
// never resolves.
std::optional<double> measure_ours(Responder& publisher, BrowseChannel& channel,
                                   const std::string& instance) {
  const std::string full = instance + "." + kType;
  auto record = build_service_record(kType, instance, instance + ".local.", 40000,
                                     {{"id", instance}, {"nick", "bench"}, {"chans", ""}})
                    .value();
  std::optional<double> sample;
  const auto start = std::chrono::steady_clock::now();
  if (!publisher.register_service(record).ok()) {
    return sample;
  }
  while (true) {
    auto event = channel.wait_next(std::chrono::seconds(10));
    if (!event) {
      break;
    }
    const auto* resolved = std::get_if<ServiceResolved>(&*event);
    if (resolved != nullptr && resolved->service.full_name == full) {
      sample = Millis(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  publisher.unregister_service(full).wait();
  return sample;
}

// How long the peer's script may take for one round (a register, a resolve and the
// goodbye's pause), and for its start.
constexpr std::chrono::seconds kPeerRoundLimit{10};
constexpr std::chrono::seconds kPeerStartLimit{60};

// One round of the peer's script: "probe" or "skip" (its probing skipped).
std::optional<double> measure_peer(pexil::testing::ChildProcess& peer, const char* mode,
                                   const std::string& instance, std::chrono::seconds limit) {
  if (!peer.write_line(std::string(mode) + " " + instance)) {
    return std::nullopt;
  }
  const auto line = peer.read_line(limit);
  if (!line || *line == "none") {
    return std::nullopt;
  }
  return std::strtod(line->c_str(), nullptr);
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
  auto publisher = create_default().value();
  auto browser = create_default().value();
  auto channel = browser->browse(kType).value();
  pexil::testing::ChildProcess peer(
      {"/usr/bin/python3", PEXIL_MDNS_BENCH_DIR "/zeroconf_register_to_resolved.py"},
      pexil::testing::piped());

  // The three sides take turns within each round, each round starting with the next one, so
  // that a busy moment of the machine weighs on all of them alike.
  enum Side { kOurs, kProbing, kSkipping, kSides };
  std::vector<double> samples[kSides];
  bool peer_started = false;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < kSides; ++turn) {
      const int side = (round + turn) % kSides;
      char instance[13];
      std::snprintf(instance, sizeof instance, "%012x",
                    0xA0000000u + static_cast<unsigned>(round * kSides + side));
      std::optional<double> sample;
      if (side == kOurs) {
        sample = measure_ours(*publisher, *channel, instance);
      } else {
        sample = measure_peer(peer, side == kProbing ? "probe" : "skip", instance,
                              peer_started ? kPeerRoundLimit : kPeerStartLimit + kPeerRoundLimit);
        peer_started = true;
      }
      if (sample) {
        samples[side].push_back(*sample);
      }
      // Let the goodbyes pass so the next turn starts from a quiet network and cache.
      while (channel->wait_next(std::chrono::milliseconds(1500)).ok()) {
      }
    }
  }
  std::printf("register -> service resolved, same namespace, %d rounds, sides interleaved\n",
              rounds);
  report("pexil mdns", samples[kOurs]);
  report("zeroconf probing", samples[kProbing]);
  report("zeroconf skipping", samples[kSkipping]);
  const double ours = percentile(samples[kOurs], 0.5);
  if (!samples[kOurs].empty() && !samples[kProbing].empty()) {
    std::printf("median ratio (ours / zeroconf probing):          %.4f\n",
                ours / percentile(samples[kProbing], 0.5));
  }
  if (!samples[kOurs].empty() && !samples[kSkipping].empty()) {
    std::printf("median ratio (ours / zeroconf probing skipped):  %.4f\n",
                ours / percentile(samples[kSkipping], 0.5));
  }
  const auto full = static_cast<std::size_t>(rounds);
  return samples[kOurs].size() == full && samples[kProbing].size() == full &&
                 samples[kSkipping].size() == full
             ? 0
             : 1;
}
