#pragma once
// Every connection a node holds open, accepted or dialled, greeted or not, stored in the
// peer table or not, and the node's listener: a stop ends them all at once, whatever state
// each is in, so that a stopped node holds no descriptor and no thread. It also counts the
// connections of each remote host, so that no one host takes the places every peer shares.

#include <memory>
#include <optional>

#include "mdns/responder.hpp"
#include "mesh/connection.hpp"
#include "net/socket.hpp"

namespace pexil::mesh {

// The host of a socket address, the key of the bounds per remote address (an IPv4 address
// mapped into IPv6 counts as the IPv4 address).
mdns::IpAddress host_of(const net::SocketAddress& address);

enum class Direction { kIncoming, kOutgoing };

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

    // The other side has greeted: an incoming connection no longer holds one of its host's
    // places for connections that have not.
    void greeted();

   private:
    friend class ConnectionRegistry;
    Place(std::shared_ptr<State> state, std::shared_ptr<const Connection> connection,
          mdns::IpAddress host, bool ungreeted);
    void leave();

    std::shared_ptr<State> state_;
    std::shared_ptr<const Connection> connection_;
    mdns::IpAddress host_;
    bool ungreeted_ = false;
  };

  ConnectionRegistry();

  // The connection's place, or nothing once the registry is closed or when its host holds
  // kMaxLinksPerAddress connections, or, for an incoming one, kMaxUngreetedPerAddress that
  // have not greeted (the caller then drops the connection, which closes it).
  std::optional<Place> enter(std::shared_ptr<const Connection> connection,
                             const mdns::IpAddress& host, Direction direction);
  // Whether a connection with this host would be entered now: a dial checks before it starts.
  bool has_room_for(const mdns::IpAddress& host) const;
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
