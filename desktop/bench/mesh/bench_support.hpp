#pragma once
// Pieces the mesh benchmarks share: an event sink that timestamps the events it is handed, a
// responder that publishes nothing (for nodes linked by hand), and sample statistics.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mdns/responder.hpp"
#include "mesh/event_sink.hpp"
#include "private_namespace.hpp"

namespace pexil::bench {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

// Records when each event arrived: "mesh:msg" by message id (every arrival), "mesh:peers"
// as the ids of each list in order.
class TimedEvents final : public mesh::EventSink {
 public:
  void emit_each(std::string_view event, std::string_view payload_json) override {
    record(event, payload_json);
  }
  void emit_latest(std::string_view event, std::string_view payload_json) override {
    record(event, payload_json);
  }
  // The arrival times of message `id`, once `count` of them came (bounded wait).
  std::vector<Clock::time_point> wait_message(const std::string& id, std::size_t count,
                                              std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] {
      auto found = messages_.find(id);
      return found != messages_.end() && found->second.size() >= count;
    });
    auto found = messages_.find(id);
    return found == messages_.end() ? std::vector<Clock::time_point>{} : found->second;
  }
  // When a peer list first held `peer_id` (bounded wait).
  std::optional<Clock::time_point> wait_listed(const std::string& peer_id,
                                               std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return first_listed_.contains(peer_id); });
    auto found = first_listed_.find(peer_id);
    return found == first_listed_.end() ? std::nullopt : std::optional(found->second);
  }

 private:
  // The time is taken before the text is read back.
  void record(std::string_view event, std::string_view payload_json) {
    const auto now = Clock::now();
    const auto payload = nlohmann::json::parse(payload_json);
    std::lock_guard lock(mutex_);
    if (event == "mesh:msg") {
      messages_[payload["id"].get<std::string>()].push_back(now);
    } else if (event == "mesh:peers") {
      for (const auto& view : payload) {
        first_listed_.try_emplace(view["id"].get<std::string>(), now);
      }
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<Clock::time_point>> messages_;
  std::map<std::string, Clock::time_point> first_listed_;
};

// Hands every "mesh:msg" payload to a hook, on the link thread that emitted it, and does
// nothing else: for benchmarks that answer a message as it arrives.
class AnsweringEvents final : public mesh::EventSink {
 public:
  // As the shells do, the payload text is taken as it is.
  void emit_each(std::string_view event, std::string_view) override {
    if (event == "mesh:msg" && on_message) {
      on_message();
    }
  }
  void emit_latest(std::string_view, std::string_view) override {}
  // Set before any message can arrive.
  std::function<void()> on_message;
};

// A browse channel on which nothing is ever found.
class QuietChannel : public mdns::BrowseChannel {
 public:
  Result<mdns::BrowseEvent> wait_next(std::chrono::milliseconds timeout) override {
    std::this_thread::sleep_for(timeout);
    return fail("timed out");
  }
};

// A responder that publishes nothing and finds nothing: for nodes the benchmark links by
// dialling, so that only the links are measured.
class QuietResponder : public mdns::Responder {
 public:
  Result<void> register_service(const mdns::ServiceRecord&) override { return {}; }
  mdns::Completion unregister_service(std::string_view) override { return done(); }
  Result<std::shared_ptr<mdns::BrowseChannel>> browse(std::string_view) override {
    return std::shared_ptr<mdns::BrowseChannel>(std::make_shared<QuietChannel>());
  }
  Result<void> stop_browse(std::string_view) override { return {}; }
  mdns::Completion shutdown() override { return done(); }

 private:
  static mdns::Completion done() {
    std::promise<Result<void>> promise;
    promise.set_value({});
    return promise.get_future();
  }
};

inline double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) {
    return 0;
  }
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

inline void report(const char* what, const std::vector<double>& samples, const char* unit) {
  std::printf("%-34s n=%-5zu median %10.2f %s  p90 %10.2f %s  min %10.2f %s\n", what,
              samples.size(), percentile(samples, 0.5), unit, percentile(samples, 0.9), unit,
              percentile(samples, 0.0), unit);
}

inline void ratio(const char* what, const std::vector<double>& ours,
                  const std::vector<double>& floor) {
  if (!ours.empty() && !floor.empty()) {
    std::printf("%-34s %.3f\n", what, percentile(ours, 0.5) / percentile(floor, 0.5));
  }
}

}  // namespace pexil::bench
