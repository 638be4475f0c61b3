// A node whose pages have no room for more events stops reading its links: the peer's lines
// stay in the socket, so TCP slows the sender instead of the node growing a backlog. Once
// there is room, every line is read, in order, on the same connection; a node that stops
// ends the reader that waits.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "fake_responder.hpp"
#include "manual_clock.hpp"
#include "mesh/node.hpp"
#include "raw_peer.hpp"

namespace pexil::mesh {
namespace {

using namespace std::chrono_literals;
using testing::RawPeer;

// A sink whose room a test opens and closes; it counts the messages it is handed.
class GatedEvents final : public EventSink {
 public:
  void emit_each(std::string_view event, std::string_view) override {
    if (event == "mesh:msg") {
      ++messages;
    }
  }
  void emit_latest(std::string_view, std::string_view) override {}
  bool wait_for_room(std::chrono::milliseconds at_most) override {
    std::unique_lock lock(mutex_);
    ++waits;
    return changed_.wait_for(lock, at_most, [this] { return open_; });
  }
  void set_room(bool open) {
    {
      std::lock_guard lock(mutex_);
      open_ = open;
    }
    changed_.notify_all();
  }

  std::atomic<int> messages{0};
  std::atomic<int> waits{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
};

struct Node {
  Node() {
    env.clock = std::make_shared<testing::ManualClock>();
    env.make_responder = [](std::shared_ptr<Clock>) -> Result<std::shared_ptr<mdns::Responder>> {
      return std::shared_ptr<mdns::Responder>(std::make_shared<testing::FakeResponder>());
    };
    env.announce_interval = 1h;
    auto started = mesh_start(slot, events, "ann", env);
    EXPECT_TRUE(started.ok());
  }
  ~Node() { mesh_stop(slot); }

  std::shared_ptr<GatedEvents> events = std::make_shared<GatedEvents>();
  MeshEnvironment env = MeshEnvironment::system();
  Slot slot;
};

std::string msg_line(int n) {
  return R"({"t":"msg","d":{"id":"m)" + std::to_string(n) +
         R"(","chan":"lobby","nick":"bob","body":")" + std::string(200, 'b') +
         R"(","ts":"2026-01-01T00:00:00Z","kind":"","reply_to":""}})"
         "\n";
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(LinkPushBack, APeerIsHeldBackWhileThePagesHaveNoRoomAndReadOnceThereIs) {
  Node node;
  RawPeer peer = RawPeer::connect_to(node.slot.node->port());
  ASSERT_TRUE(peer.read_line().has_value());  // the node's greeting
  ASSERT_TRUE(peer.send(R"({"t":"hi","d":{"id":"bbbbbbbbbbbb","nick":"bob","chans":[]}})"
                        "\n"));
  ASSERT_TRUE(peer.send(msg_line(0)));
  ASSERT_TRUE(eventually([&] { return node.events->messages == 1; }));

  node.events->set_room(false);
  // The peer writes without waiting until its socket takes no more: the node reads nothing
  // while there is no room, so the socket's buffers fill and TCP holds the sender back.
  int written = 0;
  std::string rest;  // what the socket did not take of the last line
  for (const std::size_t cap = 256u << 20; static_cast<std::size_t>(written) * 300 < cap;) {
    std::string line = msg_line(++written);
    ssize_t sent = ::send(peer.socket().get(), line.data(), line.size(), MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      FAIL() << "send: " << errno;
    }
    if (sent != static_cast<ssize_t>(line.size())) {
      rest = line.substr(sent < 0 ? 0 : static_cast<std::size_t>(sent));
      break;
    }
  }
  const bool held_back = !rest.empty();
  EXPECT_TRUE(held_back) << written << " lines went in without a pause";
  EXPECT_EQ(node.events->messages, 1);

  // Room again: every line that went in is read, on the same connection.
  node.events->set_room(true);
  ASSERT_TRUE(peer.send(rest));
  ASSERT_TRUE(peer.send(msg_line(written + 1)));
  EXPECT_TRUE(eventually([&] { return node.events->messages == written + 2; }, 30s))
      << node.events->messages << " of " << written + 2;
}

TEST(LinkPushBack, AStopEndsAReaderThatWaitsForRoom) {
  Node node;
  node.events->set_room(false);
  RawPeer peer = RawPeer::connect_to(node.slot.node->port());
  ASSERT_TRUE(peer.read_line().has_value());
  ASSERT_TRUE(peer.send(msg_line(0)));
  ASSERT_TRUE(eventually([&] { return node.events->waits > 0; }));
  auto stopped_at = std::chrono::steady_clock::now();
  mesh_stop(node.slot);
  // The reader leaves its wait and closes the connection; the peer sees the end.
  EXPECT_TRUE(peer.closed_by_other_side());
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 5s);
  EXPECT_EQ(node.events->messages, 0);
}

}  // namespace
}  // namespace pexil::mesh
