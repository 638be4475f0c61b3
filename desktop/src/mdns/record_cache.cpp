#include "mdns/record_cache.hpp"

#include <algorithm>

namespace pexil::mdns {
namespace {

constexpr auto kOneSecond = std::chrono::seconds(1);

}  // namespace

std::string RecordCache::key(const DnsName& name, std::uint16_t type) {
  return name_key(name) + "#" + std::to_string(type);
}

TimePoint refresh_point(const CachedRecord& entry) {
  const auto lifetime =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(entry.record.ttl));
  return entry.received + lifetime * (80 + 5 * entry.refreshes_sent) / 100;
}

bool RecordCache::add(const ResourceRecord& record, TimePoint now, unsigned interface_index) {
  if (record.rclass != rr::kClassIn) {
    return false;
  }
  auto& list = entries_[key(record.name, record.type)];
  auto same = std::find_if(list.begin(), list.end(), [&](const CachedRecord& entry) {
    return entry.interface_index == interface_index && entry.record.data == record.data;
  });
  if (record.ttl == 0) {
    if (same != list.end()) {
      same->expires = std::min(same->expires, now + kOneSecond);
      same->refreshes_sent = 4;
    }
    if (list.empty()) {
      entries_.erase(key(record.name, record.type));
    }
    return false;
  }
  if (record.cache_flush) {
    for (auto& entry : list) {
      if (entry.interface_index == interface_index && entry.record.data != record.data &&
          entry.received + kOneSecond < now) {
        entry.expires = std::min(entry.expires, now + kOneSecond);
        entry.refreshes_sent = 4;
      }
    }
  }
  if (same != list.end()) {
    same->record = record;
    same->received = now;
    same->expires = now + std::chrono::seconds(record.ttl);
    same->refreshes_sent = 0;
    return true;
  }
  if (size_ >= kCapacity) {
    if (list.empty()) {
      entries_.erase(key(record.name, record.type));
    }
    return false;
  }
  list.push_back(
      CachedRecord{record, interface_index, now, now + std::chrono::seconds(record.ttl), 0});
  ++size_;
  return true;
}

std::vector<ResourceRecord> RecordCache::expire(TimePoint now) {
  std::vector<ResourceRecord> gone;
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto& list = it->second;
    for (auto entry = list.begin(); entry != list.end();) {
      if (entry->expires <= now) {
        gone.push_back(std::move(entry->record));
        entry = list.erase(entry);
        --size_;
      } else {
        ++entry;
      }
    }
    it = list.empty() ? entries_.erase(it) : std::next(it);
  }
  return gone;
}

std::vector<const CachedRecord*> RecordCache::find(const DnsName& name, std::uint16_t type) const {
  std::vector<const CachedRecord*> found;
  if (auto it = entries_.find(key(name, type)); it != entries_.end()) {
    for (const auto& entry : it->second) {
      found.push_back(&entry);
    }
  }
  return found;
}

std::vector<RecordQuestion> RecordCache::due_refreshes(
    TimePoint now, const std::function<bool(const ResourceRecord&)>& interested) {
  std::vector<RecordQuestion> questions;
  for (auto& [k, list] : entries_) {
    bool asked = false;
    for (auto& entry : list) {
      if (entry.refreshes_sent >= 4 || refresh_point(entry) > now) {
        continue;
      }
      // Skip the refresh points already passed, so a late wake-up sends one query.
      while (entry.refreshes_sent < 4 && refresh_point(entry) <= now) {
        ++entry.refreshes_sent;
      }
      if (!asked && interested(entry.record)) {
        questions.push_back(RecordQuestion{entry.record.name, entry.record.type});
        asked = true;
      }
    }
  }
  return questions;
}

std::optional<TimePoint> RecordCache::next_due() const {
  std::optional<TimePoint> next;
  for (const auto& [k, list] : entries_) {
    for (const auto& entry : list) {
      TimePoint due = entry.expires;
      if (entry.refreshes_sent < 4) {
        due = std::min(due, refresh_point(entry));
      }
      if (!next || due < *next) {
        next = due;
      }
    }
  }
  return next;
}

}  // namespace pexil::mdns
