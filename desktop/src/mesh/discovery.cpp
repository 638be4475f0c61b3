// Discovery: publishing the node's record, browsing for the others, and keeping the peer
// table in step with what the network says.

#include "base/log.hpp"
#include "mesh/node.hpp"
#include "mesh/peer_texts.hpp"

namespace pexil::mesh {
namespace {

// Sixteen browse waits in a row with no event restart the browse and redial unlinked peers, even
// when the channel still seems open.
constexpr int kQuietPollsBeforeRebrowse = 16;
// An entry with no link, last seen at least this long ago, is dropped at the next announce tick.
constexpr std::chrono::seconds kPruneAfter{16};

// Joins the pieces with one separator between each pair: {"a","b"} gives "a,b", and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& list, char separator) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) {
      out.push_back(separator);
    }
    out += list[i];
  }
  return out;
}

// "a,,b," → a, b: empty pieces dropped, the others kept exactly.
std::vector<std::string> split_chans(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    // With no comma left, npos as the length takes the rest of the text: "a,,b," yields "a", "",
    // "b", "", and only the non-empty pieces are kept.
    std::string piece = text.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!piece.empty()) {
      out.push_back(std::move(piece));
    }
    if (comma == std::string::npos) {
      return out;
    }
    start = comma + 1;
  }
}

// The first IPv4 address of the set, else its first address, with the record's port.
std::optional<net::SocketAddress> choose_address(const mdns::ResolvedService& service) {
  const mdns::IpAddress* chosen = nullptr;
  for (const auto& address : service.addresses) {
    if (address.family == mdns::IpAddress::Family::kV4) {
      chosen = &address;
      break;
    }
  }
  if (chosen == nullptr && !service.addresses.empty()) {
    chosen = &service.addresses.front();
  }
  if (chosen == nullptr) {
    return std::nullopt;
  }
  // An IPv4 address uses only its first four bytes; otherwise the whole byte array is taken as
  // IPv6.
  if (chosen->family == mdns::IpAddress::Family::kV4) {
    const std::uint8_t bytes[4] = {chosen->bytes[0], chosen->bytes[1], chosen->bytes[2],
                                   chosen->bytes[3]};
    return net::SocketAddress::ipv4(bytes, service.port);
  }
  std::uint8_t bytes[16];
  std::copy(chosen->bytes.begin(), chosen->bytes.end(), bytes);
  return net::SocketAddress::ipv6(bytes, service.port);
}

// The instance name under which announce registers this node; announce_loop uses it to withdraw
// the record when it stops.
std::string full_name_of(const std::string& id) {
  return id + "." + std::string(kServiceType);
}

}  // namespace

// Builds the record again from the current nick and channels, so each announce tick publishes any
// change; a failure is only logged and waits for the next tick.
void Mesh::announce(mdns::Responder& responder) {
  std::string joined = join(chans(), ',');
  std::string nickname = nick();
  auto record = mdns::build_service_record(kServiceType, id_, id_ + ".local.", port_,
                                           {{"id", id_}, {"nick", nickname}, {"chans", joined}});
  if (!record) {
    log::warn(log::kMesh, "mesh: cannot build service info: {}", record.error());
    return;
  }
  if (auto registered = responder.register_service(*record); !registered) {
    log::warn(log::kMesh, "mesh: cannot register {}: {}", kServiceType, registered.error());
  }
}

void Mesh::announce_loop(std::shared_ptr<mdns::Responder> responder) {
  // Each full interval announces and prunes; a stop request ends the wait early and leaves the
  // loop.
  while (env_.clock->wait_for(env_.announce_interval, stop_.get_token()) ==
         WaitOutcome::kReachedDeadline) {
    announce(*responder);
    if (prune()) {
      emit_peers();
    }
  }
  // Neither outcome is awaited: the futures are dropped without waiting.
  (void)responder->unregister_service(full_name_of(id_));
  (void)responder->shutdown();
}

// Clearing every misdialled flag gives a failed peer one more dial per announce period, through
// redial or the next resolve; true only when an entry was erased.
bool Mesh::prune() {
  const auto now = env_.clock->now();
  std::lock_guard lock(peers_mutex_);
  const bool removed = std::erase_if(peers_, [&](const auto& item) {
                         const Peer& peer = item.second;
                         return !peer.link && std::chrono::duration_cast<std::chrono::seconds>(
                                                  now - peer.seen) >= kPruneAfter;
                       }) > 0;
  for (auto& [peer_id, peer] : peers_) {
    peer.misdialled = false;
  }
  return removed;
}

void Mesh::browse_loop(std::shared_ptr<mdns::Responder> responder) {
  auto channel = responder->browse(kServiceType);
  if (!channel) {
    log::warn(log::kMesh, "mesh: cannot browse: {}", channel.error());
    return;
  }
  std::shared_ptr<mdns::BrowseChannel> events = *channel;
  if (stopping()) {
    return;
  }
  int quiet = 0;
  bool closed_before = false;
  for (;;) {
    auto event = events->wait_next(env_.browse_wait);
    if (!event) {
      // A closed channel answers at once: browse again now rather than polling it. When the
      // search it gives back has ended too (or browsing failed), wait one browse period per
      // try instead of spinning.
      const bool closed = event.error_kind() == ErrorKind::closed;
      // A closed channel restarts at once, while an open but silent one restarts only after
      // kQuietPollsBeforeRebrowse empty waits.
      if (closed || ++quiet >= kQuietPollsBeforeRebrowse) {
        // Closed twice in a row means the fresh browse ended as well, so one browse period passes
        // first; a stop during that wait returns.
        if (closed && closed_before &&
            env_.clock->wait_for(env_.browse_wait, stop_.get_token()) == WaitOutcome::kStopped) {
          return;
        }
        (void)responder->stop_browse(kServiceType);
        // When browsing again fails, the old closed channel is kept, so the next wait reports
        // closed again and takes the slower path.
        if (auto again = responder->browse(kServiceType)) {
          events = *again;
        }
        redial();
        quiet = 0;
      }
      closed_before = closed;
    } else {
      closed_before = false;
      if (auto* resolved = std::get_if<mdns::ServiceResolved>(&*event)) {
        handle_resolved(resolved->service, resolved->source);
      } else if (auto* removed = std::get_if<mdns::ServiceRemoved>(&*event)) {
        handle_removed(removed->full_name);
      }
      quiet = 0;
    }
    if (stopping()) {
      return;
    }
  }
}

// Collects the targets under the lock and dials after releasing it, so the peer table is not held
// while connections are made.
void Mesh::redial() {
  std::vector<std::pair<std::string, net::SocketAddress>> unlinked;
  {
    std::lock_guard lock(peers_mutex_);
    for (const auto& [peer_id, peer] : peers_) {
      if (!peer.link && !peer.misdialled) {
        unlinked.emplace_back(peer_id, peer.addr);
      }
    }
  }
  for (auto& [peer_id, address] : unlinked) {
    dial(peer_id, address);
  }
}

void Mesh::handle_resolved(const mdns::ResolvedService& service, const mdns::IpAddress& source) {
  std::string peer_id = mdns::txt_property(service, "id").value_or("");
  // Records with no id, this node's own id, or an id over kMaxIdBytes are ignored.
  if (peer_id.empty() || peer_id == id_ || peer_id.size() > kMaxIdBytes) {
    return;
  }
  std::string peer_nick = bounded_nick(mdns::txt_property(service, "nick").value_or(""));
  std::vector<std::string> peer_chans =
      bounded_chans(split_chans(mdns::txt_property(service, "chans").value_or("")));
  auto address = choose_address(service);
  if (!address) {
    return;
  }
  bool dial_needed = false;
  {
    std::lock_guard lock(peers_mutex_);
    Peer* const entry = place_entry(peer_id, source).peer;
    // No entry from place_entry drops this record, with no event sent.
    if (entry == nullptr) {
      return;
    }
    Peer& peer = *entry;
    peer.seen = env_.clock->now();
    peer.nick = std::move(peer_nick);
    peer.chans = std::move(peer_chans);
    peer.addr = *address;
    // Decided under the lock, but the dial itself runs after the lock is released and the pages
    // are told.
    dial_needed = peer.link == nullptr && !peer.misdialled;
  }
  emit_peers();
  if (dial_needed) {
    dial(peer_id, *address);
  }
}

void Mesh::handle_removed(const std::string& full_name) {
  // The id is the full name up to its first dot, since announce registers the node under its id:
  // "ab12.<service type>" gives "ab12".
  const std::string key = full_name.substr(0, full_name.find('.'));
  bool removed = false;
  {
    std::lock_guard lock(peers_mutex_);
    if (auto entry = peers_.find(key); entry != peers_.end()) {
      if (entry->second.link) {
        // The link is shut down before its entry goes, so every user of that connection fails and
        // the link thread's reader sees the end.
        entry->second.link->shut_down();
      }
      peers_.erase(entry);
      removed = true;
    }
  }
  if (removed) {
    emit_peers();
  }
}

}  // namespace pexil::mesh
