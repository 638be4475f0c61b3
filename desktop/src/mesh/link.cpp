// Links: the accept loop, dialling, the life of one link, and writes to linked peers.

#include <set>

#include "base/panic.hpp"
#include "base/thread.hpp"
#include "mesh/classifier.hpp"
#include "mesh/line_reader.hpp"
#include "mesh/node.hpp"

namespace pexil::mesh {
namespace {

// The most a thread's line buffer keeps between broadcasts.
constexpr std::size_t kKeptLineBytes = 64 * 1024;

Result<void> write_frame(const net::Fd& handle, const Frame& frame) {
  auto outcome = net::write_all(handle, frame_line(frame));
  if (!outcome.ok) {
    return fail(outcome.error);
  }
  return {};
}

net::Fd duplicate_or_panic(const net::Fd& connection) {
  auto copy = connection.duplicate();
  if (!copy) {
    panic("clone link: " + copy.error());
  }
  return std::move(*copy);
}

}  // namespace

void Mesh::accept_loop(net::Fd listener) {
  for (;;) {
    auto connection = net::accept_connection(listener);
    if (stopping()) {
      return;  // the connection (if any) and the listener close here
    }
    if (!connection) {
      continue;
    }
    auto self = shared_from_this();
    auto shared = std::make_shared<net::Fd>(std::move(*connection));
    (void)spawn_detached({"mesh-link"},
                         [self, shared] { self->adopt(std::move(*shared), std::nullopt); });
  }
}

void Mesh::dial(std::string peer_id, net::SocketAddress address) {
  auto self = shared_from_this();
  (void)spawn_detached({"mesh-dial"}, [self, peer_id = std::move(peer_id), address] {
    auto connection = net::connect_tcp(address, self->env().dial_timeout);
    if (!connection) {
      return;
    }
    self->adopt(std::move(*connection), peer_id);
  });
}

void Mesh::adopt(net::Fd connection, std::optional<std::string> known_id) {
  (void)net::set_no_delay(connection);

  Hi greeting{id_, nick(), chans()};
  net::Fd greeting_handle = duplicate_or_panic(connection);
  if (!write_frame(greeting_handle, greeting)) {
    return;
  }

  std::optional<std::string> remote_id = std::move(known_id);
  net::Fd reader_handle = duplicate_or_panic(connection);
  LineReader reader(read_from_fd(reader_handle.get()));
  std::string payload;  // a "mesh:msg" payload, its room kept from one message to the next

  for (;;) {
    LineResult read = reader.next();
    if (read.status == LineStatus::kEndOfStream) {
      break;
    }
    if (stopping()) {
      return;  // quiet stop: the handles close, the table and the pages are untouched
    }
    if (read.status == LineStatus::kReadError) {
      break;
    }
    LineClass line = classify_line(read.line);
    if (auto* frame = std::get_if<Frame>(&line)) {
      if (auto* hi = std::get_if<Hi>(frame)) {
        if (hi->id == id_) {
          break;
        }
        remote_id = hi->id;
        {
          std::lock_guard lock(peers_mutex_);
          auto [entry, inserted] = peers_.try_emplace(hi->id);
          Peer& peer = entry->second;
          if (inserted) {
            auto address = net::remote_address(connection);
            peer.addr = address ? *address : net::SocketAddress::unspecified_v4();
          }
          peer.nick = hi->nick;
          peer.chans = hi->chans;
          peer.seen = env_.now();
          if (!peer.link) {
            if (auto link = connection.duplicate()) {
              (void)net::set_send_timeout(*link, env_.link_write_timeout);
              peer.link = std::move(*link);
            }
          }
        }
        emit_peers();
      } else if (auto* chans = std::get_if<Chans>(frame)) {
        {
          std::lock_guard lock(peers_mutex_);
          if (auto entry = peers_.find(chans->id); entry != peers_.end()) {
            entry->second.chans = chans->chans;
            entry->second.seen = env_.now();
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
  // The end handling closes the reader first; the greeting handle and the connection close
  // when the thread leaves.
  reader_handle.reset();
  end_link(remote_id);
}

void Mesh::end_link(const std::optional<std::string>& remote_id) {
  if (!remote_id) {
    return;
  }
  {
    std::lock_guard lock(peers_mutex_);
    if (auto entry = peers_.find(*remote_id); entry != peers_.end() && entry->second.link) {
      entry->second.link.reset();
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
  bool any_failed = false;
  {
    std::lock_guard lock(peers_mutex_);
    std::vector<std::pair<std::string, bool>> failed;  // id, and whether a piece went out
    for (auto& [peer_id, peer] : peers_) {
      if (!peer.link) {
        continue;
      }
      auto outcome = net::write_all(*peer.link, line);
      if (!outcome.ok) {
        failed.emplace_back(peer_id, outcome.partial);
      }
    }
    for (const auto& [peer_id, partial] : failed) {
      auto entry = peers_.find(peer_id);
      if (entry == peers_.end() || !entry->second.link) {
        continue;
      }
      if (partial) {
        // The peer holds half a line now; nothing written after it could be read right.
        (void)net::shutdown_both(*entry->second.link);
      }
      entry->second.link.reset();
    }
    any_failed = !failed.empty();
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
  auto outcome = net::write_all(*entry->second.link, line);
  if (!outcome.ok) {
    if (outcome.partial) {
      // Half a line went out: the link cannot carry frames any more. Its own thread sees
      // the end and clears it.
      (void)net::shutdown_both(*entry->second.link);
    }
    return fail(outcome.error);
  }
  return {};
}

}  // namespace pexil::mesh
