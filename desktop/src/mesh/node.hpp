#pragma once
// The mesh node of nearby mode: the process-wide slot that holds the running node, the node
// record with its peer table, and the threads that link, discover and announce.
//
// Locks: the slot's lock is taken first by every mesh command and held to its end; under it
// a command takes at most one of the node's own locks (nickname, channel list, peer table)
// at a time. The node's threads take only the node's locks, one at a time, and never the
// slot's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "mdns/responder.hpp"
#include "mesh/connection.hpp"
#include "mesh/event_sink.hpp"
#include "mesh/frame.hpp"
#include "mesh/limits.hpp"
#include "mesh/quota.hpp"
#include "mesh/records.hpp"
#include "mesh/registry.hpp"
#include "net/socket.hpp"

namespace pexil::mesh {

inline constexpr std::string_view kServiceType = "_pexil._tcp.local.";

// What the node takes from the outside world, so that tests can drive its clock and its
// responder. `system()` is the real thing.
struct MeshEnvironment {
  // The clock of the node's own timers: the announce cycle, the pruning and the time a peer
  // was last seen, the browse loop's pause, the accept loop's back-off, and a message's
  // sending time. Every wait on it ends at once when the node stops. The deadlines that
  // poll() keeps on a real socket (a dial, a link's greeting, a write to a link) run on the
  // system's steady time instead: the kernel does that waiting, and only real time ends it.
  std::shared_ptr<Clock> clock;
  // The node's responder, keeping its timers on the node's clock.
  std::function<Result<std::shared_ptr<mdns::Responder>>(std::shared_ptr<Clock>)> make_responder;
  std::function<Result<void>(std::span<std::uint8_t>)> random;
  std::chrono::milliseconds announce_interval{5000};
  std::chrono::milliseconds browse_wait{500};
  std::chrono::milliseconds dial_timeout{3000};
  // The whole write of one frame to a link ends by this long after it started, so that a
  // peer that stops reading, or reads a trickle, cannot hold the main thread, and with it
  // every window.
  std::chrono::milliseconds link_write_timeout{kLinkWriteDeadline};
  // A connection whose other side has not greeted within this long of its start is closed.
  std::chrono::milliseconds greeting_timeout{kGreetingDeadline};

  static MeshEnvironment system();
};

// One entry of the peer table, keyed by the peer's node id.
struct Peer {
  std::string nick;
  std::vector<std::string> chans;
  Clock::time_point seen;
  net::SocketAddress addr;
  // The host that made the entry: the remote address of the connection that greeted, or the
  // sender of the discovery record.
  mdns::IpAddress host;
  // The connection used to write to the peer, shared with its link thread and with every
  // other entry that the same connection greeted as.
  std::shared_ptr<const Connection> link;
  // A dial for this id reached a node that greeted as another: discovery does not dial it
  // again until the next prune, so that a record naming the wrong id cannot make the node
  // dial without end.
  bool misdialled = false;
};

class Mesh : public std::enable_shared_from_this<Mesh> {
 public:
  Mesh(std::shared_ptr<EventSink> events, std::string id, std::string nick, std::uint16_t port,
       MeshEnvironment env);

  const std::string& id() const { return id_; }
  std::uint16_t port() const { return port_; }
  const MeshEnvironment& env() const { return env_; }
  bool stopping() const { return stop_.stop_requested(); }

  // A copy of the nickname, taken under its lock.
  std::string nick() const;
  std::vector<std::string> chans() const;
  void replace_chans(std::vector<std::string> chans);

  // The linked peers, sorted by nickname (stable, byte order).
  std::vector<PeerView> peer_views() const;
  // Emits "mesh:peers" to every web view. Never called with the peer-table lock held.
  void emit_peers() const;
  // Emits to every web view, the payload written as compact JSON text (a record's form).
  void emit_json(std::string_view event, std::string_view payload_json) const;

  // Links.
  void accept_loop(net::Fd listener);
  void dial(std::string peer_id, net::SocketAddress address);
  // What a link holds of the node's bounds: its place among the links, until it has
  // greeted its place among the incoming connections or the dials that have not, and its
  // place in the registry that a stop ends.
  struct LinkTickets {
    Quota::Ticket link;
    Quota::Ticket greeting;
    ConnectionRegistry::Place place;
  };
  void adopt(std::shared_ptr<const Connection> connection, std::optional<std::string> known_id,
             LinkTickets tickets);
  // Writes the frame to every linked peer; failed writes clear those links.
  void broadcast(const Frame& frame);
  // One line to one peer, as mesh_send_to needs it.
  Result<void> send_line_to(const std::string& peer_id, std::string_view line);

  // Discovery.
  void announce(mdns::Responder& responder);
  void announce_loop(std::shared_ptr<mdns::Responder> responder);
  void browse_loop(std::shared_ptr<mdns::Responder> responder);
  void redial();
  // A resolved record, sent by `source` (unknown: the unspecified address).
  void handle_resolved(const mdns::ResolvedService& service,
                       const mdns::IpAddress& source = mdns::IpAddress{});
  void handle_removed(const std::string& full_name);
  // Removes unlinked entries seen 16 seconds ago or earlier, and lets discovery dial the
  // misdialled ones again; true when any went.
  bool prune();

  // Ends the node: requests the stop (waking every wait on the clock), shuts down the
  // listener and every connection the node accepted or dialled, clears the table.
  void stop();

  // For tests: a copy of the table's keys and whether each has a link.
  std::map<std::string, bool> peer_links_for_testing() const;
  // For tests: where the node would dial the peer, when the table has an entry for it.
  std::optional<net::SocketAddress> peer_address_for_testing(const std::string& peer_id) const;

 private:
  void end_link(const std::optional<std::string>& remote_id, const Connection& connection);
  // The entry for `peer_id`, made when there is none, within the table's bounds (see
  // kMaxPeers, kMaxPeersPerHost); null when refused. Called with the peer-table lock held.
  struct Placed {
    Peer* peer = nullptr;
    bool made = false;
  };
  Placed place_entry(const std::string& peer_id, const mdns::IpAddress& host);

  const std::shared_ptr<EventSink> events_;
  const std::string id_;
  const std::uint16_t port_;
  const MeshEnvironment env_;
  std::stop_source stop_;

  mutable std::mutex nick_mutex_;
  std::string nick_;
  mutable std::mutex chans_mutex_;
  std::vector<std::string> chans_;
  mutable std::mutex peers_mutex_;
  std::map<std::string, Peer> peers_;

  ConnectionRegistry registry_;
  Quota links_{kMaxLinks};
  Quota ungreeted_{kMaxUngreetedLinks};
  Quota dials_{kMaxDialsInFlight};
};

// The slot that holds the running node. Production uses the process-wide `slot()`; tests
// make slots of their own to run several nodes in one process.
struct Slot {
  std::mutex mutex;
  std::shared_ptr<Mesh> node;
};
Slot& slot();

// Six random bytes as twelve lowercase hexadecimal digits.
Result<std::string> rand_id(const MeshEnvironment& env);

// Starts the node, or answers the running node's id.
Result<Started> mesh_start(Slot& slot, std::shared_ptr<EventSink> events, const std::string& nick,
                           const MeshEnvironment& env = MeshEnvironment::system());
void mesh_stop(Slot& slot);

}  // namespace pexil::mesh
