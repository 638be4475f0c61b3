/*
 * Keeps one shared state of the node's open connections, their counts per remote host and the
 * listener, guarded by a single mutex. A connection gets in through enter, which refuses it once
 * the registry is closed or the host's bounds are full, and the Place it gets back gives its
 * counts back when dropped. close marks the state closed, shuts down every connection still
 * holding a place and the watched listener, and makes enter and watch_listener refuse from then
 * on.
 */
#include "mesh/registry.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "mesh/limits.hpp"

namespace pexil::mesh {

mdns::IpAddress host_of(const net::SocketAddress& address) {
  if (address.storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address.storage);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v4.sin_addr.s_addr);
    return mdns::IpAddress::v4({bytes[0], bytes[1], bytes[2], bytes[3]});
  }
  if (address.storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(v6.sin6_addr.s6_addr, 16, bytes.begin());
    // The mapped form keeps the IPv4 address in its last four bytes, so a connection that reaches
    // a dual-stack socket shares its counts with a plain IPv4 one from the same host.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      return mdns::IpAddress::v4({bytes[12], bytes[13], bytes[14], bytes[15]});
    }
    return mdns::IpAddress::v6(bytes);
  }
  // Any other family gives the default address, so all such connections share a single count.
  return {};
}

namespace {

// ungreeted counts the incoming connections of the host that have not greeted yet, so it never
// exceeds connections. The entry goes once connections is zero.
struct HostCount {
  std::size_t connections = 0;
  std::size_t ungreeted = 0;
};

}  // namespace

// Shared with every Place, so a place that outlives the registry can still leave. The listener is
// not owned here.
struct ConnectionRegistry::State {
  std::mutex mutex;
  bool closed = false;
  std::set<const Connection*> connections;
  std::map<mdns::IpAddress, HostCount> hosts;
  const net::Fd* listener = nullptr;
};

ConnectionRegistry::Place::Place(std::shared_ptr<State> state,
                                 std::shared_ptr<const Connection> connection, mdns::IpAddress host,
                                 bool ungreeted)
    : state_(std::move(state)),
      connection_(std::move(connection)),
      host_(host),
      ungreeted_(ungreeted) {}

// The current place leaves before it takes the other's, so its counts are given back. The guard
// keeps a self-move from leaving and then losing the place.
ConnectionRegistry::Place& ConnectionRegistry::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    leave();
    state_ = std::move(other.state_);
    connection_ = std::move(other.connection_);
    host_ = other.host_;
    ungreeted_ = other.ungreeted_;
  }
  return *this;
}

ConnectionRegistry::Place::~Place() {
  leave();
}

// The host entry exists here: enter made it, and it goes only when its count reaches zero.
void ConnectionRegistry::Place::leave() {
  if (!state_) {
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->connections.erase(connection_.get());
    auto count = state_->hosts.find(host_);
    --count->second.connections;
    if (ungreeted_) {
      --count->second.ungreeted;
    }
    if (count->second.connections == 0) {
      state_->hosts.erase(count);
    }
  }
  // This runs after the lock is released, because the last reference to State may go here, and its
  // mutex with it.
  state_.reset();
  connection_.reset();
}

void ConnectionRegistry::Place::greeted() {
  if (!state_ || !ungreeted_) {
    return;
  }
  std::lock_guard lock(state_->mutex);
  // Reached only by an incoming place that has not greeted, so a second call changes nothing.
  --state_->hosts[host_].ungreeted;
  ungreeted_ = false;
}

ConnectionRegistry::ConnectionRegistry() : state_(std::make_shared<State>()) {}

std::optional<ConnectionRegistry::Place> ConnectionRegistry::enter(
    std::shared_ptr<const Connection> connection, const mdns::IpAddress& host,
    Direction direction) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) {
    return std::nullopt;
  }
  const bool ungreeted = direction == Direction::kIncoming;
  // The entry is made by the lookup. A refused host that holds no connection has it erased, so
  // refusals leave no empty entries.
  HostCount& count = state_->hosts[host];
  if (count.connections >= kMaxLinksPerAddress ||
      (ungreeted && count.ungreeted >= kMaxUngreetedPerAddress)) {
    if (count.connections == 0) {
      state_->hosts.erase(host);
    }
    return std::nullopt;
  }
  ++count.connections;
  if (ungreeted) {
    ++count.ungreeted;
  }
  // The set keeps only the raw pointer. The Place keeps the connection alive for as long as it
  // stays in the set.
  state_->connections.insert(connection.get());
  return Place(state_, std::move(connection), host, ungreeted);
}

bool ConnectionRegistry::has_room_for(const mdns::IpAddress& host) const {
  std::lock_guard lock(state_->mutex);
  auto count = state_->hosts.find(host);
  // Only the total bound is checked, since a dial is outgoing and is never counted as ungreeted.
  // enter may still refuse if the state changes between the two calls.
  return count == state_->hosts.end() || count->second.connections < kMaxLinksPerAddress;
}

bool ConnectionRegistry::watch_listener(const net::Fd& listener) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) {
    return false;
  }
  state_->listener = &listener;
  return true;
}

void ConnectionRegistry::forget_listener() {
  std::lock_guard lock(state_->mutex);
  state_->listener = nullptr;
}

// This holds the mutex while it shuts connections down, so no place can leave partway through the
// loop.
void ConnectionRegistry::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (const Connection* connection : state_->connections) {
    connection->shut_down();
  }
  // A listening socket shut down ends the accept that waits on it.
  if (state_->listener != nullptr) {
    (void)net::shutdown_both(*state_->listener);
  }
}

}  // namespace pexil::mesh
