#include "mdns/responder_engine.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/log.hpp"

namespace pexil::mdns {
namespace {

// Without netlink the interface list is read again this often.
constexpr std::chrono::seconds kRescanInterval{5};
// A poll never sleeps longer than this, so a lost wake-up costs at most this much.
constexpr std::chrono::seconds kLongestSleep{60};
// Datagrams read from one socket before the loop looks at its timers again.
constexpr int kReadBurst = 64;

Fd open_netlink() {
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) {
    return fd;
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Fd();
  }
  return fd;
}

void drain(int fd) {
  char buffer[8192];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

std::string link_of(IpFamily family, unsigned interface_index) {
  return std::to_string(interface_index) + (family == IpFamily::kV4 ? "/4" : "/6");
}

std::string key_of(const std::string& full_name) {
  auto name = name_from_text(full_name);
  return name ? name_key(*name) : full_name;
}

}  // namespace

Result<std::unique_ptr<ResponderEngine>> ResponderEngine::open(int wake_fd) {
  auto v4 = MulticastSocket::open(IpFamily::kV4);
  if (!v4) {
    return fail("cannot open the multicast DNS socket: " + v4.error());
  }
  std::optional<MulticastSocket> v6;
  if (auto opened = MulticastSocket::open(IpFamily::kV6)) {
    v6.emplace(std::move(opened).value());
  }
  std::unique_ptr<ResponderEngine> engine(
      new ResponderEngine(wake_fd, std::move(v4).value(), std::move(v6), open_netlink()));
  // Memberships are in place before the caller gets the responder, so nothing it sends
  // right after creation goes unheard.
  engine->rescan(Clock::now());
  return engine;
}

ResponderEngine::ResponderEngine(int wake_fd, MulticastSocket v4, std::optional<MulticastSocket> v6,
                                 Fd netlink)
    : wake_fd_(wake_fd), v4_(std::move(v4)), v6_(std::move(v6)), netlink_(std::move(netlink)) {}

MulticastSocket* ResponderEngine::socket_for(IpFamily family) {
  if (family == IpFamily::kV4) {
    return &v4_;
  }
  return v6_ ? &*v6_ : nullptr;
}

void ResponderEngine::run(const TakeCommands& take_commands) {
  while (!finished_) {
    const TimePoint now = Clock::now();
    deliver(browser_.expire(now));
    if (auto query = browser_.due_query(now)) {
      send_everywhere(*query);
    }
    announce_due(now);
    if (!netlink_.valid() && now >= next_rescan_) {
      rescan(now);
    }

    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestSleep);
    if (auto due = next_due()) {
      const auto until = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
      wait = std::clamp(until, std::chrono::milliseconds(0), wait);
    }
    pollfd fds[4] = {
        {wake_fd_, POLLIN, 0}, {v4_.fd(), POLLIN, 0}, {-1, POLLIN, 0}, {netlink_.get(), POLLIN, 0}};
    if (v6_) {
      fds[2].fd = v6_->fd();
    }
    if (::poll(fds, 4, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
      log::warn(log::kLib, "mdns: poll failed: {}", os_error_text(errno));
    }
    // Commands first: a caller that registered or browsed and then sees a packet arrive
    // expects that packet to meet the new state.
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto ignored = ::read(wake_fd_, &count, sizeof count);
      for (auto& command : take_commands()) {
        command(*this);
      }
      if (finished_) {
        break;
      }
    }
    if ((fds[3].revents & POLLIN) != 0) {
      drain(netlink_.get());
      rescan(Clock::now());
    }
    for (int i : {1, 2}) {
      if ((fds[i].revents & POLLIN) == 0) {
        continue;
      }
      const IpFamily family = i == 1 ? IpFamily::kV4 : IpFamily::kV6;
      for (int n = 0; n < kReadBurst; ++n) {
        auto datagram = socket_for(family)->receive();
        if (!datagram) {
          break;
        }
        handle(*datagram, family, Clock::now());
      }
    }
  }
}

void ResponderEngine::rescan(TimePoint now) {
  next_rescan_ = now + kRescanInterval;
  auto scanned = scan_interfaces();
  if (!scanned) {
    log::warn(log::kLib, "mdns: cannot read the interfaces: {}", scanned.error());
    return;
  }
  std::set<unsigned> present;
  for (const auto& interface : *scanned) {
    present.insert(interface.index);
    if (joined_v4_.count(interface.index) == 0 && !interface.addresses.v4.empty() &&
        v4_.join(interface.index)) {
      joined_v4_.insert(interface.index);
    }
    if (v6_ && joined_v6_.count(interface.index) == 0 && !interface.addresses.v6.empty() &&
        v6_->join(interface.index)) {
      joined_v6_.insert(interface.index);
    }
  }
  for (auto* joined : {&joined_v4_, &joined_v6_}) {
    for (auto it = joined->begin(); it != joined->end();) {
      if (present.count(*it) == 0) {
        socket_for(joined == &joined_v4_ ? IpFamily::kV4 : IpFamily::kV6)->leave(*it);
        it = joined->erase(it);
      } else {
        ++it;
      }
    }
  }
  if (*scanned == interfaces_) {
    return;
  }
  interfaces_ = std::move(scanned).value();
  // New interfaces and new addresses are announced like a new record and asked about like
  // a new search (RFC 6762 sections 8.3 and 5.2).
  for (const auto& record : publisher_.all()) {
    announcements_[key_of(record.full_name)] = PendingAnnouncement{now, kAnnouncements};
  }
  browser_.restart_queries(now);
}

void ResponderEngine::handle(const Datagram& datagram, IpFamily family, TimePoint now) {
  auto message = parse_message(datagram.bytes);
  if (!message) {
    return;
  }
  // RFC 6762 section 18.3 and 18.11: other opcodes and non-zero response codes are ignored.
  if (((message->flags >> 11) & 0xF) != 0 || (message->flags & 0xF) != 0) {
    return;
  }
  auto interface = std::find_if(interfaces_.begin(), interfaces_.end(), [&](const auto& item) {
    return item.index == datagram.interface_index;
  });
  if (interface == interfaces_.end()) {
    return;
  }
  if (!message->is_response()) {
    answer(*message, datagram, family, *interface);
    return;
  }
  // RFC 6762 section 6: responses that do not come from port 5353 are not trusted.
  if (datagram.source_port != kMdnsPort) {
    return;
  }
  deliver(browser_.on_response(*message, now, datagram.interface_index));
}

void ResponderEngine::answer(const Message& query, const Datagram& datagram, IpFamily family,
                             const NetInterface& interface) {
  auto response = publisher_.answer(query, interface.addresses);
  if (!response) {
    return;
  }
  if (datagram.source_port == kMdnsPort) {
    pacer_.filter(*response, link_of(family, interface.index), Clock::now());
    if (!response->answers.empty()) {
      send(*response, family, interface.index);
    }
    return;
  }
  // A legacy unicast query (RFC 6762 section 6.7): answered to its sender, with its id and
  // questions, short TTLs and no cache-flush bits.
  response->id = query.id;
  response->questions = query.questions;
  for (auto* section : {&response->answers, &response->additionals}) {
    for (auto& record : *section) {
      record.ttl = std::min(record.ttl, kLegacyUnicastTtl);
      record.cache_flush = false;
    }
  }
  auto bytes = encode_message(*response);
  if (bytes) {
    [[maybe_unused]] auto sent = socket_for(family)->send_to(*bytes, datagram.source);
  }
}

void ResponderEngine::send(const Message& message, IpFamily family, unsigned interface_index) {
  const auto& joined = family == IpFamily::kV4 ? joined_v4_ : joined_v6_;
  auto* socket = socket_for(family);
  if (socket == nullptr || joined.count(interface_index) == 0) {
    return;
  }
  auto bytes = encode_message(message);
  if (!bytes) {
    log::warn(log::kLib, "mdns: cannot encode a message: {}", bytes.error());
    return;
  }
  std::optional<std::array<std::uint8_t, 4>> source;
  for (const auto& interface : interfaces_) {
    if (interface.index == interface_index && !interface.addresses.v4.empty()) {
      source = interface.addresses.v4.front().bytes;
    }
  }
  if (auto sent = socket->send_multicast(*bytes, interface_index, source); !sent) {
    log::debug(log::kLib, "mdns: send on interface {} failed: {}", interface_index, sent.error());
    return;
  }
  if (message.is_response()) {
    pacer_.sent(message, link_of(family, interface_index), Clock::now());
  }
}

void ResponderEngine::send_everywhere(const Message& message) {
  for (const auto& interface : interfaces_) {
    send(message, IpFamily::kV4, interface.index);
    send(message, IpFamily::kV6, interface.index);
  }
}

void ResponderEngine::send_service_everywhere(const ServiceRecord& record, bool goodbye) {
  for (const auto& interface : interfaces_) {
    const Message message = goodbye ? Publisher::goodbye(record, interface.addresses)
                                    : Publisher::announcement(record, interface.addresses);
    send(message, IpFamily::kV4, interface.index);
    send(message, IpFamily::kV6, interface.index);
  }
}

void ResponderEngine::announce_due(TimePoint now) {
  for (auto it = announcements_.begin(); it != announcements_.end();) {
    auto& pending = it->second;
    if (pending.due > now) {
      ++it;
      continue;
    }
    for (const auto& record : publisher_.all()) {
      if (key_of(record.full_name) == it->first) {
        send_service_everywhere(record, false);
      }
    }
    pending.due = now + kAnnouncementGap;
    it = --pending.left == 0 ? announcements_.erase(it) : std::next(it);
  }
}

void ResponderEngine::deliver(std::vector<TypedEvent> events) {
  for (auto& typed : events) {
    if (auto channel = channels_.find(typed.type_key); channel != channels_.end()) {
      channel->second->push(std::move(typed.event));
    }
  }
}

std::optional<TimePoint> ResponderEngine::next_due() const {
  std::optional<TimePoint> next = browser_.next_due();
  auto consider = [&](TimePoint due) {
    if (!next || due < *next) {
      next = due;
    }
  };
  for (const auto& [key, pending] : announcements_) {
    consider(pending.due);
  }
  if (!netlink_.valid()) {
    consider(next_rescan_);
  }
  return next;
}

void ResponderEngine::register_service(const ServiceRecord& record) {
  publisher_.put(record);
  // Probing (RFC 6762 section 8.1) is skipped: instance and host names are random 48-bit
  // node ids, so a conflict is not worth the 750 ms that probing adds before announcing.
  announcements_[key_of(record.full_name)] = PendingAnnouncement{Clock::now(), kAnnouncements};
  announce_due(Clock::now());
}

void ResponderEngine::unregister_service(const std::string& full_name,
                                         std::promise<Result<void>>& done) {
  auto record = publisher_.remove(full_name);
  if (!record) {
    done.set_value(fail("no service is published under \"" + full_name + "\""));
    return;
  }
  announcements_.erase(key_of(record->full_name));
  send_service_everywhere(*record, true);
  done.set_value({});
}

void ResponderEngine::browse(const DnsName& type, std::shared_ptr<QueuedBrowseChannel> channel) {
  const std::string key = Browser::type_key(type);
  if (auto earlier = channels_.find(key); earlier != channels_.end()) {
    browser_.stop(type);
    earlier->second->stop();
  }
  channels_[key] = channel;
  for (auto& event : browser_.start(type, Clock::now())) {
    channel->push(std::move(event));
  }
}

void ResponderEngine::stop_browse(const DnsName& type) {
  const std::string key = Browser::type_key(type);
  browser_.stop(type);
  if (auto channel = channels_.find(key); channel != channels_.end()) {
    channel->second->stop();
    channels_.erase(channel);
  }
}

void ResponderEngine::shutdown(std::promise<Result<void>>& done) {
  for (const auto& record : publisher_.all()) {
    send_service_everywhere(record, true);
    [[maybe_unused]] auto removed = publisher_.remove(record.full_name);
  }
  announcements_.clear();
  for (auto& [key, channel] : channels_) {
    channel->stop();
  }
  channels_.clear();
  finished_ = true;
  done.set_value({});
}

}  // namespace pexil::mdns
