// Links: the accept loop, dialling, the life of one link, and writes to linked peers.

#include <algorithm>
#include <vector>

#include "base/thread.hpp"
#include "mesh/classifier.hpp"
#include "mesh/line_reader.hpp"
#include "mesh/node.hpp"
#include "mesh/peer_texts.hpp"

namespace pexil::mesh {
namespace {

// The most a thread's line buffer keeps between broadcasts.
constexpr std::size_t kKeptLineBytes = 64 * 1024;

}  // namespace

void Mesh::accept_loop(net::Fd listener) {
  if (!registry_.watch_listener(listener)) {
    return;  // stopped before the loop began: the listener closes here
  }
  for (;;) {
    bool out_of_resources = false;
    auto accepted = net::accept_connection(listener, out_of_resources);
    if (stopping()) {
      break;  // the connection (if any) and the listener close here
    }
    if (!accepted) {
      if (out_of_resources) {
        (void)env_.clock->wait_for(kAcceptBackoff, stop_.get_token());
      }
      continue;
    }
    auto link = links_.take();
    auto greeting = link ? ungreeted_.take() : std::nullopt;
    if (!greeting) {
      continue;  // over a bound: the connection closes here unanswered
    }
    auto connection = std::make_shared<const Connection>(std::move(*accepted));
    const auto remote = net::remote_address(connection->socket());
    auto place = registry_.enter(connection, remote ? host_of(*remote) : mdns::IpAddress{},
                                 Direction::kIncoming);
    if (!place) {
      continue;  // stopped, or its host holds its share: the connection closes here
    }
    auto self = shared_from_this();
    auto tickets = std::make_shared<LinkTickets>(
        LinkTickets{std::move(*link), std::move(*greeting), std::move(*place)});
    (void)spawn_detached({"mesh-link"}, [self, connection, tickets] {
      self->adopt(connection, std::nullopt, std::move(*tickets));
    });
  }
  registry_.forget_listener();
}

void Mesh::dial(std::string peer_id, net::SocketAddress address) {
  if (!registry_.has_room_for(host_of(address))) {
    return;
  }
  auto link = links_.take();
  auto dialling = link ? dials_.take() : std::nullopt;
  if (!dialling) {
    return;
  }
  auto self = shared_from_this();
  auto tickets =
      std::make_shared<LinkTickets>(LinkTickets{std::move(*link), std::move(*dialling), {}});
  (void)spawn_detached({"mesh-dial"}, [self, peer_id = std::move(peer_id), address, tickets] {
    LinkTickets held = std::move(*tickets);
    auto socket = net::connect_tcp(address, self->env().dial_timeout);
    if (!socket) {
      return;
    }
    auto connection = std::make_shared<const Connection>(std::move(*socket));
    auto place = self->registry_.enter(connection, host_of(address), Direction::kOutgoing);
    if (!place) {
      return;  // the node stopped while the dial waited, or the host's share filled
    }
    held.place = std::move(*place);
    self->adopt(std::move(connection), peer_id, std::move(held));
  });
}

void Mesh::adopt(std::shared_ptr<const Connection> connection, std::optional<std::string> known_id,
                 LinkTickets tickets) {
  (void)net::set_no_delay(connection->socket());
  // Until the other side greets, every read waits only up to the greeting's deadline.
  std::optional<std::chrono::steady_clock::time_point> greeting_due =
      std::chrono::steady_clock::now() + env_.greeting_timeout;

  Hi greeting{id_, nick(), chans()};
  if (!connection->write(frame_line(greeting), env_.link_write_timeout).ok) {
    return;
  }

  const std::optional<std::string> dialled_id = known_id;
  std::optional<std::string> remote_id = std::move(known_id);
  const auto remote = net::remote_address(connection->socket());
  const mdns::IpAddress remote_host = remote ? host_of(*remote) : mdns::IpAddress{};
  // The ids this connection has greeted as; one beyond the bound ends it.
  std::vector<std::string> greeted_ids;
  const net::Fd& socket_handle = connection->socket();
  LineReader reader([&greeting_due, &socket_handle, read = read_from_fd(socket_handle.get())](
                        char* data, std::size_t size) -> Result<std::size_t> {
    if (greeting_due) {
      if (auto ready = net::wait_readable(socket_handle, *greeting_due); !ready) {
        return std::move(ready).take_error();
      }
    }
    return read(data, size);
  });
  std::string payload;  // a "mesh:msg" payload, its room kept from one message to the next

  for (;;) {
    LineResult read = reader.next();
    if (read.status == LineStatus::kEndOfStream) {
      break;
    }
    // While the pages fall behind, this peer's lines wait in its socket: TCP slows the sender.
    while (!events_->wait_for_room(kEventRoomWaitStep) && !stopping()) {
    }
    if (stopping()) {
      return;  // quiet stop: the connection closes, the table and the pages are untouched
    }
    if (read.status == LineStatus::kReadError) {
      break;
    }
    LineClass line = classify_line(read.line);
    if (auto* frame = std::get_if<Frame>(&line)) {
      if (auto* hi = std::get_if<Hi>(frame)) {
        if (hi->id == id_ || hi->id.size() > kMaxIdBytes) {
          break;
        }
        if (std::ranges::find(greeted_ids, hi->id) == greeted_ids.end()) {
          if (greeted_ids.size() >= kMaxIdsPerConnection) {
            break;
          }
          greeted_ids.push_back(hi->id);
        }
        // Bounded before the table's lock is taken: the frame may carry a megabyte.
        std::string kept_nick = bounded_nick(hi->nick);
        std::vector<std::string> kept_chans = bounded_chans(std::move(hi->chans));
        bool table_full = false;
        {
          std::lock_guard lock(peers_mutex_);
          if (dialled_id && *dialled_id != hi->id) {
            if (auto dialled = peers_.find(*dialled_id); dialled != peers_.end()) {
              dialled->second.misdialled = true;
            }
          }
          const Placed entry = place_entry(hi->id, remote_host);
          table_full = entry.peer == nullptr;
          if (entry.made) {
            entry.peer->addr = remote ? *remote : net::SocketAddress::unspecified_v4();
          }
          if (!table_full) {
            Peer& peer = *entry.peer;
            peer.nick = std::move(kept_nick);
            peer.chans = std::move(kept_chans);
            peer.seen = env_.clock->now();
            if (!peer.link) {
              peer.link = connection;
            }
          }
        }
        if (table_full) {
          break;
        }
        remote_id = hi->id;
        greeting_due.reset();
        tickets.greeting.release();
        tickets.place.greeted();
        emit_peers();
      } else if (auto* chans = std::get_if<Chans>(frame)) {
        std::vector<std::string> kept_chans = bounded_chans(std::move(chans->chans));
        {
          std::lock_guard lock(peers_mutex_);
          if (auto entry = peers_.find(chans->id); entry != peers_.end()) {
            entry->second.chans = std::move(kept_chans);
            entry->second.seen = env_.clock->now();
          }
        }
        emit_peers();
      } else if (auto* msg = std::get_if<Msg>(frame)) {
        payload.clear();
        append_compact(payload, *msg);
        emit_json("mesh:msg", payload);
      }
    } else if (auto* foreign = std::get_if<ForeignFrame>(&line)) {
      if (!remote_id) {
        continue;
      }
      std::string peer_nick;
      {
        std::lock_guard lock(peers_mutex_);
        if (auto entry = peers_.find(*remote_id); entry != peers_.end()) {
          peer_nick = entry->second.nick;
        }
      }
      emit_json("mesh:frame",
                compact_json(Passthrough{*remote_id, peer_nick, foreign->type, foreign->data}));
    }
  }
  end_link(remote_id, *connection);
}

// Clears the link of the entry the thread last spoke for, whichever connection it belongs
// to, and every link that is this connection, so that no entry keeps a connection that has
// gone; then emits the peer list once. The connection closes when its last user lets go.
void Mesh::end_link(const std::optional<std::string>& remote_id, const Connection& connection) {
  if (!remote_id) {
    return;
  }
  {
    std::lock_guard lock(peers_mutex_);
    for (auto& [peer_id, peer] : peers_) {
      if (peer.link && (peer.link.get() == &connection || peer_id == *remote_id)) {
        peer.link.reset();
      }
    }
  }
  emit_peers();
}

void Mesh::broadcast(const Frame& frame) {
  // Each thread that broadcasts keeps one buffer for its lines: a message costs no
  // allocation of its own here.
  thread_local std::string line;
  line.clear();
  append_frame_line(line, frame);
  // One write per connection, however many ids it greeted as: the peer behind it reads the
  // frame once. The connections are written side by side, so each has the whole write bound
  // however many others stall.
  thread_local std::vector<const Connection*> connections;
  thread_local std::vector<net::WriteJob> jobs;
  connections.clear();
  jobs.clear();
  bool any_failed = false;
  {
    std::lock_guard lock(peers_mutex_);
    for (const auto& [peer_id, peer] : peers_) {
      if (!peer.link) {
        continue;
      }
      if (std::ranges::find(connections, peer.link.get()) == connections.end()) {
        connections.push_back(peer.link.get());
        jobs.push_back({&peer.link->socket(), 1, {}});
      }
    }
    net::write_all_to_each(jobs, line, std::chrono::steady_clock::now() + env_.link_write_timeout);
    // A failed write shuts its connection down; every entry of it loses its link here, and
    // its link thread sees the end.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (jobs[i].outcome.ok) {
        continue;
      }
      connections[i]->shut_down();
      any_failed = true;
      for (auto& [peer_id, peer] : peers_) {
        if (peer.link.get() == connections[i]) {
          peer.link.reset();
        }
      }
    }
  }
  if (line.capacity() > kKeptLineBytes) {
    line = std::string();  // one very long message does not hold its memory for good
  }
  if (any_failed) {
    emit_peers();
  }
}

Result<void> Mesh::send_line_to(const std::string& peer_id, std::string_view line) {
  std::lock_guard lock(peers_mutex_);
  auto entry = peers_.find(peer_id);
  if (entry == peers_.end()) {
    return fail("no such peer");
  }
  if (!entry->second.link) {
    return fail("no link to that peer");
  }
  // A failed write shuts the connection down; its own thread sees the end and clears it.
  auto outcome = entry->second.link->write(line, env_.link_write_timeout);
  if (!outcome.ok) {
    return fail(outcome.error);
  }
  return {};
}

}  // namespace pexil::mesh
