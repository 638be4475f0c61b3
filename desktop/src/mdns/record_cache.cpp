/*
 * Keeps received records grouped by name and type, with one list per group and one entry per
 * interface and record data. A second ordered map, from arrival rank to group key, lets the oldest
 * entry be found without a scan. `add` stores or renews entries and keeps both maps and `size_` in
 * step, and `expire` and `evict_oldest` remove entries from both. `due_refreshes` and `next_due`
 * read refresh points worked out from each entry's receipt time, TTL and refresh count. The caller
 * supplies every time used.
 */
#include "mdns/record_cache.hpp"

#include <algorithm>

namespace pexil::mdns {
namespace {

constexpr auto kOneSecond = std::chrono::seconds(1);

}  // namespace

// Records share a list when their types match and `name_key` gives their names the same text.
std::string RecordCache::key(const DnsName& name, std::uint16_t type) {
  return name_key(name) + "#" + std::to_string(type);
}

TimePoint refresh_point(const CachedRecord& entry) {
  const auto lifetime =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(entry.record.ttl));
  // Multiplying before dividing keeps millisecond precision. Example: for TTL 120 the lifetime is
  // 120000 ms, so with 0 refreshes sent the point is 96000 ms after receipt, and with 3 sent it is
  // 114000 ms.
  return entry.received + lifetime * (80 + 5 * entry.refreshes_sent) / 100;
}

RecordCache::Added RecordCache::add(const ResourceRecord& received, TimePoint now,
                                    unsigned interface_index, const IpAddress& source) {
  if (received.rclass != rr::kClassIn) {
    // A default `Added` has `kept` false, so other classes are reported as not stored.
    return {};
  }
  ResourceRecord record = received;
  // Example: an A record arriving with TTL 4500 is kept with TTL 120.
  record.ttl = std::min(record.ttl, longest_ttl(record.type));
  const std::string k = key(record.name, record.type);
  auto found = entries_.find(k);
  std::vector<CachedRecord>* list = found == entries_.end() ? nullptr : &found->second;
  CachedRecord* same = nullptr;
  if (list != nullptr) {
    auto it = std::find_if(list->begin(), list->end(), [&](const CachedRecord& entry) {
      // The same data received on another interface is a separate entry.
      return entry.interface_index == interface_index && entry.record.data == record.data;
    });
    same = it == list->end() ? nullptr : &*it;
  }
  // A goodbye is never stored. With no matching entry it changes nothing; with one, it shortens
  // that entry's life, and setting `refreshes_sent` to 4 stops further refresh queries for it.
  if (record.ttl == 0) {
    if (same != nullptr) {
      same->expires = std::min(same->expires, now + kOneSecond);
      same->refreshes_sent = 4;
    }
    return {};
  }
  if (record.cache_flush && list != nullptr) {
    for (auto& entry : *list) {
      // Entries received within the last second are left alone, so the records of one burst do not
      // flush each other.
      if (entry.interface_index == interface_index && entry.record.data != record.data &&
          entry.received + kOneSecond < now) {
        entry.expires = std::min(entry.expires, now + kOneSecond);
        entry.refreshes_sent = 4;
      }
    }
  }
  // Every kept record takes a new rank, so a renewed record moves to the back of the eviction
  // order.
  const std::uint64_t arrival = next_arrival_++;
  if (same != nullptr) {
    // The old rank must leave `by_arrival_`, or eviction would later look for an entry that no
    // longer carries it.
    by_arrival_.erase(same->arrival);
    by_arrival_.emplace(arrival, k);
    same->expires = now + std::chrono::seconds(record.ttl);
    same->record = std::move(record);
    same->received = now;
    same->refreshes_sent = 0;
    same->arrival = arrival;
    same->source = source;
    return Added{true, false, std::nullopt};
  }
  Added added{true, true, std::nullopt};
  // Eviction happens before insertion, so `size_` never exceeds `kCapacity`.
  if (size_ >= kCapacity) {
    added.evicted = evict_oldest();
  }
  // `expires` is computed here because the next statement moves `record`.
  const TimePoint expires = now + std::chrono::seconds(record.ttl);
  entries_[k].push_back(
      CachedRecord{std::move(record), interface_index, source, now, expires, 0, arrival});
  by_arrival_.emplace(arrival, k);
  ++size_;
  return added;
}

// The caller must ensure `by_arrival_` is not empty; `add` calls this only when `size_` has
// reached `kCapacity`. The group and entry lookups rely on both maps being kept in step.
ResourceRecord RecordCache::evict_oldest() {
  const auto oldest = by_arrival_.begin();
  auto list = entries_.find(oldest->second);
  auto entry = std::find_if(list->second.begin(), list->second.end(),
                            [&](const CachedRecord& e) { return e.arrival == oldest->first; });
  ResourceRecord evicted = std::move(entry->record);
  list->second.erase(entry);
  // No group is ever left as an empty list.
  if (list->second.empty()) {
    entries_.erase(list);
  }
  by_arrival_.erase(oldest);
  --size_;
  return evicted;
}

std::vector<ResourceRecord> RecordCache::expire(TimePoint now) {
  std::vector<ResourceRecord> gone;
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto& list = it->second;
    for (auto entry = list.begin(); entry != list.end();) {
      // Goodbye entries are also removed here, once their one remaining second has passed.
      if (entry->expires <= now) {
        by_arrival_.erase(entry->arrival);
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

// The pointers stay valid only until the next `add`, `expire` or `evict_oldest` changes that
// group's vector.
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
      // Skips entries that have had all four refreshes or have not yet reached their next point.
      if (entry.refreshes_sent >= 4 || refresh_point(entry) > now) {
        continue;
      }
      // Skip the refresh points already passed, so a late wake-up sends one query.
      while (entry.refreshes_sent < 4 && refresh_point(entry) <= now) {
        // Example: an entry first seen at 92 % of its life steps from 0 to 3, past 80, 85 and 90,
        // so its next point is 95 %.
        ++entry.refreshes_sent;
      }
      // At most one question is asked per group, even when several entries are due. Counts still
      // advance for records the caller is not interested in, so those do not come due again at the
      // same point.
      if (!asked && interested(entry.record)) {
        questions.push_back(RecordQuestion{entry.record.name, entry.record.type});
        asked = true;
      }
    }
  }
  return questions;
}

// Returns the earliest expiry or pending refresh point over all entries, or none when the cache is
// empty.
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
