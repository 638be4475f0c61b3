/*
 * Holds the responder's protocol state and runs on one thread. `handle` filters each datagram and
 * then either answers a query through the publisher and answer pacer, or passes a response to the
 * browser, whose events `deliver` routes to the channel of the matching type. `run_due` does the
 * timed work (cache expiry, the browser's next query, pending announcements) and returns when it
 * must next be called. `set_interfaces` keeps group membership in `joined_v4_` and `joined_v6_`
 * matching the interface list, and `send` transmits only on joined groups. The commands change the
 * published records, the announcement schedule and the channels.
 */
#include "mdns/responder_engine.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "mdns/link_check.hpp"

namespace pexil::mdns {
namespace {

// Example: interface 3 over IPv4 gives "3/4". Pacer state is kept per link key, so each family and
// interface is paced separately.
std::string link_of(IpFamily family, unsigned interface_index) {
  return std::to_string(interface_index) + (family == IpFamily::kV4 ? "/4" : "/6");
}

// Text that does not parse as a name is used as it stands, so registering, unregistering and
// announcing all key `announcements_` the same way.
std::string key_of(const std::string& full_name) {
  auto name = name_from_text(full_name);
  return name ? name_key(*name) : full_name;
}

}  // namespace

ResponderEngine::ResponderEngine(std::shared_ptr<pexil::Clock> clock, Transport& transport,
                                 Browser::DelaySource first_query_delay)
    : clock_(std::move(clock)), transport_(transport), browser_(std::move(first_query_delay)) {}

std::optional<TimePoint> ResponderEngine::run_due() {
  // The clock is read once, so expiry, the query and the announcements all use the same time.
  const TimePoint now = clock_->now();
  deliver(browser_.expire(now));
  if (auto query = browser_.due_query(now)) {
    send_everywhere(*query);
  }
  announce_due(now);
  return next_due();
}

void ResponderEngine::set_interfaces(std::vector<NetInterface> interfaces) {
  std::set<unsigned> present;
  for (const auto& interface : interfaces) {
    // A group is joined only on interfaces with an address of that family, and IPv6 only when the
    // transport has IPv6. A failed join is not recorded, so a later call tries again.
    present.insert(interface.index);
    if (joined_v4_.count(interface.index) == 0 && !interface.addresses.v4.empty() &&
        transport_.join(IpFamily::kV4, interface.index)) {
      joined_v4_.insert(interface.index);
    }
    if (transport_.has(IpFamily::kV6) && joined_v6_.count(interface.index) == 0 &&
        !interface.addresses.v6.empty() && transport_.join(IpFamily::kV6, interface.index)) {
      joined_v6_.insert(interface.index);
    }
  }
  // Groups of interfaces that are no longer listed are left.
  for (auto* joined : {&joined_v4_, &joined_v6_}) {
    for (auto it = joined->begin(); it != joined->end();) {
      if (present.count(*it) == 0) {
        transport_.leave(joined == &joined_v4_ ? IpFamily::kV4 : IpFamily::kV6, *it);
        it = joined->erase(it);
      } else {
        ++it;
      }
    }
  }
  // Membership is reconciled on every call, but re-announcing and restarting queries happen only
  // when the list has changed.
  if (interfaces == interfaces_) {
    return;
  }
  interfaces_ = std::move(interfaces);
  const TimePoint now = clock_->now();
  for (const auto& record : publisher_.all()) {
    // Any announcement schedule still pending for a record is replaced by a fresh one starting
    // now.
    announcements_[key_of(record.full_name)] = PendingAnnouncement{now, kAnnouncements};
  }
  browser_.restart_queries(now);
}

void ResponderEngine::handle(const Datagram& datagram, IpFamily family) {
  auto message = parse_message(datagram.bytes);
  if (!message) {
    return;
  }
  // RFC 6762 section 18.3 and 18.11: other opcodes and non-zero response codes are ignored.
  if (((message->flags >> 11) & 0xF) != 0 || (message->flags & 0xF) != 0) {
    return;
  }
  // Datagrams from interfaces that are not in the current list are dropped, since `on_link` needs
  // the interface's addresses.
  auto interface = std::find_if(interfaces_.begin(), interfaces_.end(), [&](const auto& item) {
    return item.index == datagram.interface_index;
  });
  if (interface == interfaces_.end()) {
    return;
  }
  // RFC 6762 section 11: queries and responses from beyond the local link are ignored, so
  // legacy unicast queries are answered only to senders on the link.
  const auto source = address_of(datagram.source);
  if (!source || !on_link(*source, *interface)) {
    return;
  }
  // Queries are answered whatever their source port; the port check below applies only to
  // responses.
  if (!message->is_response()) {
    answer(*message, datagram, family, *interface);
    return;
  }
  // RFC 6762 section 6: responses that do not come from port 5353 are not trusted.
  if (datagram.source_port != kMdnsPort) {
    return;
  }
  // Responses from other hosts pass through `drop_unownable_addresses` before the browser sees
  // them; the host's own responses skip that step.
  if (!from_this_host(*source, *interface, interfaces_)) {
    drop_unownable_addresses(*message, interfaces_);
  }
  deliver(browser_.on_response(*message, clock_->now(), datagram.interface_index, *source));
}

void ResponderEngine::answer(const Message& query, const Datagram& datagram, IpFamily family,
                             const NetInterface& interface) {
  auto response = publisher_.answer(query, interface.addresses);
  if (!response) {
    return;
  }
  // Multicast answers go through the pacer, which may drop answers recently sent on this link. If
  // nothing remains, nothing is sent.
  if (datagram.source_port == kMdnsPort) {
    pacer_.filter(*response, link_of(family, interface.index), clock_->now());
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
    [[maybe_unused]] auto sent = transport_.send_to(family, *bytes, datagram.source);
  }
}

void ResponderEngine::send(const Message& message, IpFamily family, unsigned interface_index) {
  const auto& joined = family == IpFamily::kV4 ? joined_v4_ : joined_v6_;
  if (!transport_.has(family) || joined.count(interface_index) == 0) {
    return;
  }
  auto bytes = encode_message(message);
  if (!bytes) {
    log::warn(log::kLib, "mdns: cannot encode a message: {}", bytes.error());
    return;
  }
  // When the interface has IPv4 addresses, its first one is passed to `send_multicast` as the
  // source.
  std::optional<std::array<std::uint8_t, 4>> source;
  for (const auto& interface : interfaces_) {
    if (interface.index == interface_index && !interface.addresses.v4.empty()) {
      source = interface.addresses.v4.front().bytes;
    }
  }
  if (auto sent = transport_.send_multicast(family, *bytes, interface_index, source); !sent) {
    log::debug(log::kLib, "mdns: send on interface {} failed: {}", interface_index, sent.error());
    return;
  }
  // Only responses that were actually sent are recorded in the pacer, so a failed send does not
  // hold back a later answer.
  if (message.is_response()) {
    pacer_.sent(message, link_of(family, interface_index), clock_->now());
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
    // The message is built per interface because it carries that interface's addresses.
    const Message message = goodbye ? Publisher::goodbye(record, interface.addresses)
                                    : Publisher::announcement(record, interface.addresses);
    send(message, IpFamily::kV4, interface.index);
    send(message, IpFamily::kV6, interface.index);
  }
}

// Example: a record registered at t has 2 sends left. It is sent at t and becomes due at t+1 s
// with 1 left; it is sent again then and erased at 0. If the record is no longer published,
// nothing is sent, but the count still drops.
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
    // Events of a type with no open channel are dropped.
    if (auto channel = channels_.find(typed.type_key); channel != channels_.end()) {
      channel->second->push(std::move(typed.event));
    }
  }
}

// Combines the browser's next time with every pending announcement.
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
  return next;
}

void ResponderEngine::register_service(const ServiceRecord& record) {
  publisher_.put(record);
  // Probing (RFC 6762 section 8.1) is skipped: instance and host names are random 48-bit
  // node ids, so a conflict is not worth the 750 ms that probing adds before announcing.
  const TimePoint now = clock_->now();
  // The announcement schedule is set before `announce_due` runs, so the first announcement goes
  // out at once.
  announcements_[key_of(record.full_name)] = PendingAnnouncement{now, kAnnouncements};
  announce_due(now);
}

void ResponderEngine::unregister_service(const std::string& full_name,
                                         std::promise<Result<void>>& done) {
  auto record = publisher_.remove(full_name);
  if (!record) {
    // The promise is always completed, with a failure when no record has this name.
    done.set_value(fail("no service is published under \"" + full_name + "\""));
    return;
  }
  // The pending announcements are dropped first, so no announcement follows the goodbye.
  announcements_.erase(key_of(record->full_name));
  send_service_everywhere(*record, true);
  done.set_value({});
}

void ResponderEngine::browse(const DnsName& type, std::shared_ptr<QueuedBrowseChannel> channel) {
  const std::string key = Browser::type_key(type);
  // An earlier search for the same type is stopped in the browser, and its channel gets "search
  // stopped" before the new channel takes its place.
  if (auto earlier = channels_.find(key); earlier != channels_.end()) {
    browser_.stop(type);
    earlier->second->stop();
  }
  channels_[key] = channel;
  // The events that starting the search produces go straight to the new channel.
  for (auto& event : browser_.start(type, clock_->now())) {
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

// Sends goodbyes for every published record and removes it, stops every channel, and then makes
// `finished()` report true.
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
