#pragma once
// The fixture of the node's tests: a node on a slot of its own, a recording sink for its
// events, a scripted responder, and a clock the test moves by hand.

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "fake_responder.hpp"
#include "manual_clock.hpp"
#include "mesh/commands.hpp"
#include "mesh/node.hpp"
#include "raw_peer.hpp"
#include "recording_events.hpp"

namespace pexil::mesh {

using namespace std::chrono_literals;
using testing::FakeResponder;
using testing::ManualClock;
using testing::RawPeer;
using testing::RecordedEvent;
using testing::RecordingEvents;

inline constexpr auto kLimit = 10s;

class MeshNodeTest : public ::testing::Test {
 protected:
  MeshNodeTest() {
    env_ = MeshEnvironment::system();
    // The node's threads may outlive the test by a moment: they share the clock. Time moves
    // only when the test moves it, and never by an hour, so the announce loop waits until the
    // node stops.
    env_.clock = clock_;
    env_.make_responder =
        [this](std::shared_ptr<Clock>) -> Result<std::shared_ptr<mdns::Responder>> {
      return std::shared_ptr<mdns::Responder>(responder_);
    };
    env_.announce_interval = 1h;
    env_.link_write_timeout = 200ms;
  }
  ~MeshNodeTest() override { mesh_stop(slot_); }

  std::string start(const std::string& nick = "ann") {
    auto started = mesh_start(slot_, events_, nick, env_);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    return started.ok() ? started->id : "";
  }
  Mesh& node() { return *slot_.node; }

  // Waits for the n-th event of this name (1-based) and returns it.
  RecordedEvent wait_event(std::string_view name, std::size_t n = 1) {
    bool arrived = events_->wait_until(
        [&](const std::vector<RecordedEvent>& events) {
          std::size_t count = 0;
          for (const auto& e : events) {
            count += e.event == name;
          }
          return count >= n;
        },
        kLimit);
    EXPECT_TRUE(arrived) << "no event " << name << " #" << n;
    auto named = events_->events_named(name);
    return named.size() >= n ? named[n - 1] : RecordedEvent{};
  }
  std::size_t count_events(std::string_view name) { return events_->events_named(name).size(); }

  // A raw peer linked to the node on an incoming connection, greeted as `id`.
  RawPeer linked_raw_peer(const std::string& id, const std::string& nick) {
    const std::size_t before = count_events("mesh:peers");
    RawPeer peer = RawPeer::connect_to(node().port());
    EXPECT_TRUE(peer.read_line().has_value());  // the node's greeting
    peer.send(R"({"t":"hi","d":{"id":")" + id + R"(","nick":")" + nick +
              R"(","chans":[]}})"
              "\n");
    wait_event("mesh:peers", before + 1);
    return peer;
  }

  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  std::shared_ptr<FakeResponder> responder_ = std::make_shared<FakeResponder>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  MeshEnvironment env_;
  Slot slot_;
};

// One more node beside the fixture's, with its own events and slot.
struct OtherNode {
  explicit OtherNode(MeshEnvironment env_in, const std::string& nick) : env(std::move(env_in)) {
    auto started = mesh_start(slot, events, nick, env);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    id = started.ok() ? started->id : "";
  }
  ~OtherNode() { mesh_stop(slot); }

  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  MeshEnvironment env;
  Slot slot;
  std::string id;
};

// One of a node's loops on a thread of its own, as mesh_start runs it. The node is stopped
// and the thread joined when this ends, also when a test fails early.
class LoopThread {
 public:
  LoopThread(std::shared_ptr<Mesh> node, std::function<void(Mesh&)> loop)
      : node_(std::move(node)), thread_([node = node_, loop = std::move(loop)] { loop(*node); }) {}
  ~LoopThread() { stop_and_join(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  void stop_and_join() {
    node_->stop();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  std::shared_ptr<Mesh> node_;
  std::thread thread_;
};

inline bool lists(Slot& slot, const std::string& peer_id) {
  for (const auto& view : mesh_peers(slot)) {
    if (view.id == peer_id) {
      return true;
    }
  }
  return false;
}

// The ids of this process's threads that carry `name` (as /proc shows it).
inline std::set<std::string> threads_named(std::string_view name) {
  std::set<std::string> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) {
    return ids;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == "..") {
      continue;
    }
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) {
      ids.insert(tid);
    }
  }
  closedir(dir);
  return ids;
}

// The ids of this process's threads.
inline std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ids.insert(entry->d_name);
    }
  }
  closedir(dir);
  return ids;
}

// Polls `condition` until it holds or `limit` passes; true when it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The greeting line a raw peer sends.
inline std::string hi_line(const std::string& id, const std::string& nick,
                           const std::string& chans_json = "[]") {
  return R"({"t":"hi","d":{"id":")" + id + R"(","nick":")" + nick + R"(","chans":)" + chans_json +
         "}}\n";
}

inline int open_descriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) {
    ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace pexil::mesh
