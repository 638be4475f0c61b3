#include "mesh/registry.hpp"

#include <mutex>
#include <set>

namespace pexil::mesh {

struct ConnectionRegistry::State {
  std::mutex mutex;
  bool closed = false;
  std::set<const Connection*> connections;
  const net::Fd* listener = nullptr;
};

ConnectionRegistry::Place::Place(std::shared_ptr<State> state,
                                 std::shared_ptr<const Connection> connection)
    : state_(std::move(state)), connection_(std::move(connection)) {}

ConnectionRegistry::Place& ConnectionRegistry::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    leave();
    state_ = std::move(other.state_);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

ConnectionRegistry::Place::~Place() {
  leave();
}

void ConnectionRegistry::Place::leave() {
  if (!state_) {
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->connections.erase(connection_.get());
  }
  state_.reset();
  connection_.reset();
}

ConnectionRegistry::ConnectionRegistry() : state_(std::make_shared<State>()) {}

std::optional<ConnectionRegistry::Place> ConnectionRegistry::enter(
    std::shared_ptr<const Connection> connection) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) {
    return std::nullopt;
  }
  state_->connections.insert(connection.get());
  return Place(state_, std::move(connection));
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
