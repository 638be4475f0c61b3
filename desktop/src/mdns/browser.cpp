#include "mdns/browser.hpp"

#include <algorithm>
#include <random>
#include <set>

namespace pexil::mdns {
namespace {

DnsName parent_of(const DnsName& name) {
  DnsName parent;
  if (!name.labels.empty()) {
    parent.labels.assign(name.labels.begin() + 1, name.labels.end());
  }
  return parent;
}

// RFC 6763 section 6.4: "key=value", "key" alone (present, no value); a string without a
// key is ignored.
std::vector<TxtProperty> properties_of(const TxtData& txt) {
  std::vector<TxtProperty> properties;
  for (const auto& text : txt.strings) {
    const auto equals = text.find('=');
    if (text.empty() || equals == 0) {
      continue;
    }
    if (equals == std::string::npos) {
      properties.push_back(TxtProperty{text, ""});
    } else {
      properties.push_back(TxtProperty{text.substr(0, equals), text.substr(equals + 1)});
    }
  }
  return properties;
}

const CachedRecord* newest(const std::vector<const CachedRecord*>& entries) {
  const CachedRecord* best = nullptr;
  for (const auto* entry : entries) {
    if (!best || entry->received > best->received) {
      best = entry;
    }
  }
  return best;
}

constexpr std::size_t kMaxKnownAnswers = 64;
// The message header, and a question's type and class after its name.
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kQuestionFixedBytes = 4;

// A known answer's length as the encoder writes it: owner name, type, class, TTL, data
// length and the PTR data (the only records sent as known answers).
std::size_t record_wire_length(const ResourceRecord& record) {
  std::size_t data = 0;
  if (const auto* ptr = std::get_if<PtrData>(&record.data)) {
    data = name_wire_length(ptr->target);
  }
  return name_wire_length(record.name) + 10 + data;
}

}  // namespace

Browser::DelaySource Browser::random_first_query_delay() {
  auto engine = std::make_shared<std::minstd_rand>(std::random_device{}());
  return [engine] {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 120)(*engine));
  };
}

std::vector<BrowseEvent> Browser::start(const DnsName& type, TimePoint now) {
  const std::string key = type_key(type);
  searches_[key] = Search{type, now + first_query_delay_(), kFirstInterval};
  std::vector<BrowseEvent> events;
  for (const auto* entry : cache_.find(type, rr::kPtr)) {
    const auto& target = std::get<PtrData>(entry->record.data).target;
    const std::string instance_key = name_key(target);
    if (instances_.count(instance_key) != 0) {
      continue;
    }
    Instance& instance =
        instances_.insert_or_assign(instance_key, Instance{target, key, now}).first->second;
    events.push_back(ServiceFound{name_to_text(type), name_to_text(target)});
    if (auto resolved = report_change(instance)) {
      events.push_back(std::move(resolved->event));
    }
  }
  return events;
}

void Browser::stop(const DnsName& type) {
  const std::string key = type_key(type);
  searches_.erase(key);
  std::erase_if(instances_, [&](const auto& item) { return item.second.type_key == key; });
}

void Browser::restart_queries(TimePoint now) {
  for (auto& [key, search] : searches_) {
    search.next_query = now + first_query_delay_();
    search.interval = kFirstInterval;
  }
}

const Browser::Search* Browser::search_for_instance(const DnsName& name) const {
  if (name.labels.size() < 2) {
    return nullptr;
  }
  auto found = searches_.find(type_key(parent_of(name)));
  return found == searches_.end() ? nullptr : &found->second;
}

std::set<std::string> Browser::targeted_hosts() const {
  std::set<std::string> hosts;
  for (const auto& [key, instance] : instances_) {
    for (const auto* entry : cache_.find(instance.name, rr::kSrv)) {
      hosts.insert(name_key(std::get<SrvData>(entry->record.data).target));
    }
  }
  return hosts;
}

bool Browser::interesting(const ResourceRecord& record,
                          const std::set<std::string>& targets) const {
  switch (record.type) {
    case rr::kPtr:
      return searches_.count(type_key(record.name)) != 0;
    case rr::kSrv:
    case rr::kTxt:
      return instances_.count(name_key(record.name)) != 0;
    case rr::kA:
    case rr::kAaaa:
      return targets.count(name_key(record.name)) != 0;
    default:
      return false;
  }
}

std::vector<TypedEvent> Browser::on_response(const Message& response, TimePoint now,
                                             unsigned interface_index, const IpAddress& source) {
  std::vector<TypedEvent> events;
  if (searches_.empty()) {
    return events;
  }
  std::vector<const ResourceRecord*> records;
  for (const auto* section : {&response.answers, &response.additionals}) {
    for (const auto& record : *section) {
      if (record.rclass == rr::kClassIn) {
        records.push_back(&record);
      }
    }
  }
  // Only records the cache did not hold yet can change what an instance resolves to.
  std::set<std::string> changed;
  // Service records first: the address records of the same response are kept only for
  // hosts that some found instance points at.
  for (const auto* record : records) {
    if (record->type == rr::kPtr && std::holds_alternative<PtrData>(record->data)) {
      auto search = searches_.find(type_key(record->name));
      if (search == searches_.end()) {
        continue;
      }
      const auto& target = std::get<PtrData>(record->data).target;
      if (!same_name(parent_of(target), record->name)) {
        continue;  // an instance of another type: not what this search asked for
      }
      // An instance exists only while the cache holds its PTR record, so a flood of names
      // leaves behind no more instances than the cache holds records.
      if (!take(*record, now, interface_index, source).kept) {
        continue;
      }
      const std::string instance_key = name_key(target);
      if (instances_.count(instance_key) == 0) {
        instances_.emplace(instance_key, Instance{target, search->first, now});
        events.push_back(TypedEvent{
            search->first, ServiceFound{name_to_text(search->second.type), name_to_text(target)}});
        changed.insert(instance_key);
      }
    }
  }
  for (const auto* record : records) {
    const bool service_part =
        (record->type == rr::kSrv && std::holds_alternative<SrvData>(record->data)) ||
        (record->type == rr::kTxt && std::holds_alternative<TxtData>(record->data));
    if (service_part && search_for_instance(record->name) != nullptr &&
        take(*record, now, interface_index, source).fresh) {
      changed.insert(name_key(record->name));
    }
  }
  // The hosts are gathered once per response: a response may carry hundreds of addresses.
  std::set<std::string> hosts;
  std::optional<std::set<std::string>> targets;
  for (const auto* record : records) {
    if (record->type != rr::kA && record->type != rr::kAaaa) {
      continue;
    }
    if (!targets) {
      targets = targeted_hosts();
    }
    if (targets->count(name_key(record->name)) != 0 &&
        take(*record, now, interface_index, source).fresh) {
      hosts.insert(name_key(record->name));
    }
  }
  report_changes(changed, hosts, events);
  return events;
}

void Browser::report_changes(const std::set<std::string>& instances,
                             const std::set<std::string>& hosts, std::vector<TypedEvent>& events) {
  auto consider = [&](Instance& instance) {
    if (auto event = report_change(instance)) {
      events.push_back(std::move(*event));
    }
  };
  if (hosts.empty()) {
    for (const auto& key : instances) {
      if (auto instance = instances_.find(key); instance != instances_.end()) {
        consider(instance->second);
      }
    }
    return;
  }
  for (auto& [key, instance] : instances_) {
    bool named = instances.count(key) != 0;
    for (const auto* entry : cache_.find(instance.name, rr::kSrv)) {
      named = named || hosts.count(name_key(std::get<SrvData>(entry->record.data).target)) != 0;
    }
    if (named) {
      consider(instance);
    }
  }
}

std::optional<TypedEvent> Browser::report_change(Instance& instance) const {
  auto resolved = resolve(instance);
  if (!resolved) {
    instance.reported.reset();
    return std::nullopt;
  }
  if (instance.reported == resolved->service) {
    return std::nullopt;
  }
  instance.reported = resolved->service;
  return TypedEvent{instance.type_key, std::move(*resolved)};
}

RecordCache::Added Browser::take(const ResourceRecord& record, TimePoint now,
                                 unsigned interface_index, const IpAddress& source) {
  auto added = cache_.add(record, now, interface_index, source);
  // An instance whose PTR record made room for newer ones is forgotten without a "service
  // removed": the peer did not withdraw it, and announcing it again finds it anew.
  if (added.evicted) {
    if (auto instance = unlisted_instance(*added.evicted); instance != instances_.end()) {
      instances_.erase(instance);
    }
  }
  return added;
}

std::map<std::string, Browser::Instance>::iterator Browser::unlisted_instance(
    const ResourceRecord& gone) {
  if (gone.type != rr::kPtr) {
    return instances_.end();
  }
  const auto& target = std::get<PtrData>(gone.data).target;
  auto instance = instances_.find(name_key(target));
  if (instance == instances_.end() || instance->second.type_key != type_key(gone.name)) {
    return instances_.end();
  }
  const auto remaining = cache_.find(gone.name, rr::kPtr);
  const bool still_listed =
      std::any_of(remaining.begin(), remaining.end(), [&](const CachedRecord* entry) {
        return same_name(std::get<PtrData>(entry->record.data).target, target);
      });
  return still_listed ? instances_.end() : instance;
}

std::optional<ServiceResolved> Browser::resolve(const Instance& instance) const {
  const auto* srv = newest(cache_.find(instance.name, rr::kSrv));
  const auto* txt = newest(cache_.find(instance.name, rr::kTxt));
  if (srv == nullptr || txt == nullptr) {
    return std::nullopt;
  }
  const auto& service = std::get<SrvData>(srv->record.data);
  std::set<IpAddress> addresses;
  for (const auto* entry : cache_.find(service.target, rr::kA)) {
    addresses.insert(IpAddress::v4(std::get<Ipv4Data>(entry->record.data).bytes));
  }
  for (const auto* entry : cache_.find(service.target, rr::kAaaa)) {
    addresses.insert(IpAddress::v6(std::get<Ipv6Data>(entry->record.data).bytes));
  }
  if (addresses.empty()) {
    return std::nullopt;
  }
  ResolvedService resolved;
  resolved.service_type = name_to_text(parent_of(instance.name));
  resolved.full_name = name_to_text(instance.name);
  resolved.host_name = name_to_text(service.target);
  resolved.port = service.port;
  resolved.addresses.assign(addresses.begin(), addresses.end());
  resolved.properties = properties_of(std::get<TxtData>(txt->record.data));
  return ServiceResolved{std::move(resolved), srv->source};
}

std::vector<TypedEvent> Browser::expire(TimePoint now) {
  std::vector<TypedEvent> events;
  std::set<std::string> changed;
  std::set<std::string> hosts;
  for (const auto& record : cache_.expire(now)) {
    if (record.type == rr::kSrv || record.type == rr::kTxt) {
      changed.insert(name_key(record.name));
    } else if (record.type == rr::kA || record.type == rr::kAaaa) {
      hosts.insert(name_key(record.name));
    }
    auto instance = unlisted_instance(record);
    if (instance == instances_.end()) {
      continue;
    }
    const auto& target = std::get<PtrData>(record.data).target;
    events.push_back(TypedEvent{instance->second.type_key,
                                ServiceRemoved{name_to_text(record.name), name_to_text(target)}});
    instances_.erase(instance);
  }
  report_changes(changed, hosts, events);
  return events;
}

std::optional<Message> Browser::due_query(TimePoint now) {
  Message query;
  // The query must fit one message (RFC 6762 section 17), however many names the cache
  // holds: one that does not fit is never sent, and the search itself would go silent.
  std::size_t room = kMaxMessageBytes - kHeaderBytes;
  auto take = [&room](std::size_t bytes) {
    if (bytes > room) {
      return false;
    }
    room -= bytes;
    return true;
  };
  auto ask = [&](const DnsName& name, std::uint16_t type) {
    const bool asked =
        std::any_of(query.questions.begin(), query.questions.end(),
                    [&](const Question& q) { return q.type == type && same_name(q.name, name); });
    if (asked) {
      return true;
    }
    if (!take(name_wire_length(name) + kQuestionFixedBytes)) {
      return false;
    }
    // Multicast answers only: with several sockets on port 5353 the kernel hands a
    // unicast answer to any one of them, so the asker might never see it.
    query.questions.push_back(Question{name, type, rr::kClassIn, false});
    return true;
  };
  std::vector<ResourceRecord> known_answers;
  for (auto& [key, search] : searches_) {
    if (search.next_query > now) {
      continue;
    }
    ask(search.type, rr::kPtr);
    for (const auto* entry : cache_.find(search.type, rr::kPtr)) {
      const auto left = entry->expires - now;
      const auto lifetime = std::chrono::seconds(entry->record.ttl);
      if (left * 2 > lifetime && known_answers.size() < kMaxKnownAnswers) {
        ResourceRecord known = entry->record;
        known.ttl = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::seconds>(left).count());
        known.cache_flush = false;
        known_answers.push_back(std::move(known));
      }
    }
    search.next_query = now + search.interval;
    search.interval = std::min(search.interval * 2, std::chrono::seconds(kLongestInterval));
  }
  // Refreshes keep what is already resolved; they go before the names still to resolve.
  const std::set<std::string> targets = targeted_hosts();
  for (const auto& question : cache_.due_refreshes(
           now, [&](const ResourceRecord& record) { return interesting(record, targets); })) {
    ask(question.name, question.type);
  }
  // Names are taken in turn from where the last full query stopped, so that under a flood
  // the same first names do not take the room every time.
  auto start = instances_.lower_bound(resume_at_);
  bool full = false;
  for (std::size_t visited = 0; visited < instances_.size(); ++visited, ++start) {
    if (start == instances_.end()) {
      start = instances_.begin();
    }
    auto& [key, instance] = *start;
    if (instance.next_resolve_query > now || resolve(instance)) {
      continue;
    }
    bool asked = true;
    const auto srv = cache_.find(instance.name, rr::kSrv);
    if (srv.empty()) {
      asked = ask(instance.name, rr::kSrv) && asked;
    }
    if (cache_.find(instance.name, rr::kTxt).empty()) {
      asked = ask(instance.name, rr::kTxt) && asked;
    }
    if (const auto* service = newest(srv)) {
      asked = ask(std::get<SrvData>(service->record.data).target, rr::kA) && asked;
      asked = ask(std::get<SrvData>(service->record.data).target, rr::kAaaa) && asked;
    }
    if (!asked) {
      // No room left in this query: asked again in the next, a first interval from now.
      if (!full) {
        full = true;
        resume_at_ = key;
      }
      instance.next_resolve_query = now + kFirstInterval;
      continue;
    }
    instance.next_resolve_query = now + instance.resolve_interval;
    instance.resolve_interval = std::min(instance.resolve_interval * 2, std::chrono::seconds(60));
  }
  // Known answers only save the responders some answers: those that do not fit are left out.
  for (auto& known : known_answers) {
    if (!take(record_wire_length(known))) {
      break;
    }
    query.answers.push_back(std::move(known));
  }
  if (query.questions.empty()) {
    return std::nullopt;
  }
  return query;
}

std::optional<TimePoint> Browser::next_due() const {
  std::optional<TimePoint> next = cache_.next_due();
  auto consider = [&](TimePoint due) {
    if (!next || due < *next) {
      next = due;
    }
  };
  for (const auto& [key, search] : searches_) {
    consider(search.next_query);
  }
  for (const auto& [key, instance] : instances_) {
    if (!resolve(instance)) {
      consider(instance.next_resolve_query);
    }
  }
  return next;
}

}  // namespace pexil::mdns
