#pragma once
// Every connection a node holds open, accepted or dialled, greeted or not, stored in the
// peer table or not, and the node's listener: a stop ends them all at once, whatever state
// each is in, so that a stopped node holds no descriptor and no thread.

#include <memory>
#include <optional>

#include "mesh/connection.hpp"
#include "net/socket.hpp"

namespace pexil::mesh {

class ConnectionRegistry {
  struct State;

 public:
  // A connection's place in the registry, from its start until its link ends. An empty
  // place holds nothing.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept = default;
    Place& operator=(Place&& other) noexcept;
    ~Place();

   private:
    friend class ConnectionRegistry;
    Place(std::shared_ptr<State> state, std::shared_ptr<const Connection> connection);
    void leave();

    std::shared_ptr<State> state_;
    std::shared_ptr<const Connection> connection_;
  };

  ConnectionRegistry();

  // The connection's place, or nothing once the registry is closed (the caller then drops
  // the connection, which closes it).
  std::optional<Place> enter(std::shared_ptr<const Connection> connection);
  // The listener whose blocked accept a close ends; false when the registry is closed
  // already. The accept loop forgets it before it closes it.
  bool watch_listener(const net::Fd& listener);
  void forget_listener();
  // Shuts every connection in the registry and the listener down; nothing enters after.
  void close();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pexil::mesh
