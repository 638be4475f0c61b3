#pragma once
// The records learnt from responses, each with its lifetime (RFC 6762 section 10). "Now" is
// always passed in, so expiry and refresh are tested without waiting.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "mdns/dns_message.hpp"
#include "mdns/record_ttl.hpp"
#include "mdns/responder.hpp"

namespace pexil::mdns {

using TimePoint = pexil::Clock::time_point;

struct CachedRecord {
  ResourceRecord record;         // its TTL as kept: at most `longest_ttl` of its type
  unsigned interface_index = 0;  // where it was received
  IpAddress source;              // the host that sent it last
  TimePoint received;
  TimePoint expires;
  int refreshes_sent = 0;     // of the four refresh queries of RFC 6762 section 5.2
  std::uint64_t arrival = 0;  // rank in the order of receipt; a refresh takes a new rank
};

struct RecordQuestion {
  DnsName name;
  std::uint16_t type = 0;
};

class RecordCache {
 public:
  // The cache holds at most this many records, so a flood of responses cannot grow memory.
  // A new record that finds it full takes the place of the one received longest ago: a
  // flood then only ever displaces older flood, and what a peer announces now is kept at
  // least until this many newer records have come in after it. Eviction does not go by
  // nearness to expiry: the records that name a host live only 120 s, so they would always
  // be the first to go and a peer announcing its addresses would never be resolved.
  static constexpr std::size_t kCapacity = 4096;

  struct Added {
    bool kept = false;                      // the cache now holds the record (not for a goodbye)
    bool fresh = false;                     // kept, and not held before: not a repeat
    std::optional<ResourceRecord> evicted;  // what made room for it
  };

  // Stores or refreshes the record, its TTL cut to `longest_ttl` of its type; a refresh
  // counts as receiving the record anew. TTL 0 (a goodbye) leaves a matching record one more
  // second (RFC 6762 section 10.1); a record with the cache-flush bit ends, one second
  // later, the other records of its name and type received over a second ago (section 10.2).
  // Records are kept per interface, so the cache-flush bit of an answer on one interface
  // leaves what another interface said alone (a host answers each with its own addresses).
  Added add(const ResourceRecord& record, TimePoint now, unsigned interface_index = 0,
            const IpAddress& source = {});
  // Takes out and returns every record whose lifetime has ended.
  std::vector<ResourceRecord> expire(TimePoint now);
  std::vector<const CachedRecord*> find(const DnsName& name, std::uint16_t type) const;
  // The names and types that need a refresh query now: records at 80, 85, 90 and 95 % of
  // their lifetime (RFC 6762 section 5.2), among those the caller is interested in.
  std::vector<RecordQuestion> due_refreshes(
      TimePoint now, const std::function<bool(const ResourceRecord&)>& interested);
  // When the next expiry or refresh falls due.
  std::optional<TimePoint> next_due() const;
  std::size_t size() const { return size_; }

 private:
  static std::string key(const DnsName& name, std::uint16_t type);
  ResourceRecord evict_oldest();
  std::map<std::string, std::vector<CachedRecord>> entries_;
  std::map<std::uint64_t, std::string> by_arrival_;  // arrival rank to key of `entries_`
  std::uint64_t next_arrival_ = 0;
  std::size_t size_ = 0;
};

TimePoint refresh_point(const CachedRecord& entry);

}  // namespace pexil::mdns
