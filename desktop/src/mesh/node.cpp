/*
 * Holds one mesh node's shared state and its starting and stopping. mesh_start, under the slot's
 * mutex, opens the listener, makes a random id and the responder, announces, then starts three
 * detached threads that each share ownership of the node. mesh_stop takes the node out of the slot
 * and stops it. peers_ is guarded by peers_mutex_; place_entry is called with that lock already
 * held, and emit_peers sends the linked peers sorted by nickname.
 */
#include "mesh/node.hpp"

#include <signal.h>

#include <algorithm>
#include <array>

#include "base/thread.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"

namespace pexil::mesh {
namespace {

constexpr int kListenBacklog = 128;

// A write to a connection that the peer has closed must fail with an error, never end the
// process.
void ignore_broken_pipe() {
  static std::once_flag once;
  // call_once sets the handler once, however many times a node is started; SIGPIPE is then ignored
  // for the whole process.
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// Starts one named, detached thread; a thread that cannot start is skipped.
void spawn(const char* name, std::function<void()> body) {
  (void)spawn_detached({name}, std::move(body));
}

}  // namespace

MeshEnvironment MeshEnvironment::system() {
  MeshEnvironment env;
  env.clock = system_clock();
  env.make_responder = [](std::shared_ptr<Clock> clock) {
    return mdns::create_default(std::move(clock));
  };
  env.random = [](std::span<std::uint8_t> out) { return crypto::fill_random_batched(out); };
  return env;
}

Mesh::Mesh(std::shared_ptr<EventSink> events, std::string id, std::string nick, std::uint16_t port,
           MeshEnvironment env)
    : events_(std::move(events)),
      id_(std::move(id)),
      port_(port),
      env_(std::move(env)),
      nick_(std::move(nick)) {}

std::string Mesh::nick() const {
  std::lock_guard lock(nick_mutex_);
  return nick_;
}

std::vector<std::string> Mesh::chans() const {
  std::lock_guard lock(chans_mutex_);
  return chans_;
}

void Mesh::replace_chans(std::vector<std::string> chans) {
  std::lock_guard lock(chans_mutex_);
  chans_ = std::move(chans);
}

std::vector<PeerView> Mesh::peer_views() const {
  std::lock_guard lock(peers_mutex_);
  std::vector<PeerView> views;
  for (const auto& [peer_id, peer] : peers_) {
    if (peer.link) {
      views.push_back({peer_id, peer.nick, peer.chans});
    }
  }
  // Stable, so peers with the same nickname stay in the table's order of ids.
  std::stable_sort(views.begin(), views.end(),
                   [](const PeerView& a, const PeerView& b) { return a.nick < b.nick; });
  return views;
}

void Mesh::emit_json(std::string_view event, std::string_view payload_json) const {
  events_->emit_each(event, payload_json);
}

void Mesh::emit_peers() const {
  // Each list is the whole state: a shell that still holds an older one for the pages
  // hands them only this one.
  events_->emit_latest("mesh:peers", compact_json(peer_views()));
}

void Mesh::stop() {
  // Stop is requested before the registry closes, so link threads woken by their closed
  // connections already see stopping() and leave the table and the pages alone.
  stop_.request_stop();
  // Every link, stored in the table or not, is in the registry: their threads see the end.
  registry_.close();
  std::lock_guard lock(peers_mutex_);
  peers_.clear();
}

// Returns the existing entry unmade, or a new one. Example: a host already holding 64 entries
// gives up its own unlinked entry with the oldest seen; if all 64 are linked, nothing is erased
// and a null peer comes back. A full table with the host under its share gives up any unlinked
// entry.
Mesh::Placed Mesh::place_entry(const std::string& peer_id, const mdns::IpAddress& host) {
  if (auto found = peers_.find(peer_id); found != peers_.end()) {
    return {&found->second, false};
  }
  const auto of_host = static_cast<std::size_t>(
      std::ranges::count_if(peers_, [&](const auto& item) { return item.second.host == host; }));
  const bool host_full = of_host >= kMaxPeersPerHost;
  if (host_full || peers_.size() >= kMaxPeers) {
    // The entry without a link seen longest ago gives way: the host's own when its share is
    // full, else any.
    auto oldest = peers_.end();
    for (auto it = peers_.begin(); it != peers_.end(); ++it) {
      const Peer& peer = it->second;
      if (!peer.link && (!host_full || peer.host == host) &&
          (oldest == peers_.end() || peer.seen < oldest->second.seen)) {
        oldest = it;
      }
    }
    if (oldest == peers_.end()) {
      return {};
    }
    peers_.erase(oldest);
  }
  // Only host is set here; the caller fills in addr and the other fields.
  Peer& made = peers_[peer_id];
  made.host = host;
  return {&made, true};
}

std::map<std::string, bool> Mesh::peer_links_for_testing() const {
  std::lock_guard lock(peers_mutex_);
  std::map<std::string, bool> out;
  for (const auto& [peer_id, peer] : peers_) {
    out[peer_id] = peer.link != nullptr;
  }
  return out;
}

std::optional<net::SocketAddress> Mesh::peer_address_for_testing(const std::string& peer_id) const {
  std::lock_guard lock(peers_mutex_);
  auto entry = peers_.find(peer_id);
  if (entry == peers_.end()) {
    return std::nullopt;
  }
  return entry->second.addr;
}

Slot& slot() {
  static Slot instance;
  return instance;
}

Result<std::string> rand_id(const MeshEnvironment& env) {
  // Six random bytes become an id of twelve hexadecimal digits.
  std::array<std::uint8_t, 6> bytes{};
  if (auto filled = env.random(bytes); !filled) {
    return fail("no system randomness: " + filled.error());
  }
  return crypto::hex(bytes);
}

Result<Started> mesh_start(Slot& slot, std::shared_ptr<EventSink> events, const std::string& nick,
                           const MeshEnvironment& env) {
  std::lock_guard lock(slot.mutex);
  // A second start opens nothing and answers the running node's id.
  if (slot.node) {
    return Started{slot.node->id()};
  }
  ignore_broken_pipe();

  auto listener = net::listen_tcp(net::SocketAddress::unspecified_v4(), kListenBacklog);
  if (!listener) {
    return std::move(listener).take_error();
  }
  auto port = net::local_port(*listener);
  if (!port) {
    return std::move(port).take_error();
  }
  auto id = rand_id(env);
  if (!id) {
    return std::move(id).take_error();
  }
  auto node = std::make_shared<Mesh>(std::move(events), *id, nick, *port, env);
  // On failure the listener closes as this returns, and no thread has started.
  auto responder = env.make_responder(env.clock);
  if (!responder) {
    return std::move(responder).take_error();
  }
  node->announce(**responder);

  // The Fd moves into a shared_ptr because std::function needs a copyable lambda, and a lambda
  // holding the Fd by value could only be moved.
  auto shared_listener = std::make_shared<net::Fd>(std::move(*listener));
  spawn("mesh-accept", [node, shared_listener] { node->accept_loop(std::move(*shared_listener)); });
  spawn("mesh-browse", [node, responder = *responder] { node->browse_loop(responder); });
  spawn("mesh-announce", [node, responder = *responder] { node->announce_loop(responder); });

  slot.node = node;
  return Started{node->id()};
}

void mesh_stop(Slot& slot) {
  std::lock_guard lock(slot.mutex);
  // stop() runs under the slot's mutex, so a concurrent mesh_start waits until the old node has
  // stopped.
  std::shared_ptr<Mesh> node = std::move(slot.node);
  slot.node.reset();
  if (node) {
    node->stop();
  }
}

}  // namespace pexil::mesh
