// The cache's bounds: how long a received record is kept at most, and which record makes
// room when the cache is full.

#include <gtest/gtest.h>

#include "mdns/record_cache.hpp"
#include "test_records.hpp"

namespace pexil::mdns {
namespace {

using testing::kFull;
using testing::kHost;
using testing::kType;
using testing::record;

using namespace std::chrono_literals;

const TimePoint kT0{std::chrono::hours(1)};

// The PTR record of one instance of a flood, told apart by its number.
ResourceRecord flood_ptr(std::size_t n, std::uint32_t ttl = 0x7FFFFFFF) {
  return record(kType, rr::kPtr, ttl,
                PtrData{name_from_text("f" + std::to_string(n) + "._pexil._tcp.local.").value()});
}

bool holds(const RecordCache& cache, const ResourceRecord& record) {
  for (const auto* entry : cache.find(record.name, record.type)) {
    if (entry->record.data == record.data) {
      return true;
    }
  }
  return false;
}

struct TtlCase {
  const char* what;
  ResourceRecord record;
  std::uint32_t kept;
};

TEST(RecordCacheTest, AReceivedTtlIsCutToTheLifetimeOfItsKind) {
  const TtlCase cases[] = {
      {"PTR, longest TTL", record(kType, rr::kPtr, 0xFFFFFFFF, PtrData{kFull}), 4500},
      {"PTR, a day", record(kType, rr::kPtr, 86400, PtrData{kFull}), 4500},
      {"TXT, just over", record(kFull, rr::kTxt, 4501, TxtData{{"id=x"}}), 4500},
      {"SRV, 75 minutes", record(kFull, rr::kSrv, 4500, SrvData{0, 0, 4100, kHost}), 120},
      {"A, a day", record(kHost, rr::kA, 86400, Ipv4Data{{10, 0, 0, 1}}), 120},
      {"AAAA, just over", record(kHost, rr::kAaaa, 121, Ipv6Data{}), 120},
      {"A, at the limit", record(kHost, rr::kA, 120, Ipv4Data{{10, 0, 0, 1}}), 120},
      {"PTR, shorter", record(kType, rr::kPtr, 30, PtrData{kFull}), 30},
      {"A, shorter", record(kHost, rr::kA, 2, Ipv4Data{{10, 0, 0, 1}}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordCache cache;
    ASSERT_TRUE(cache.add(c.record, kT0).kept);
    const auto found = cache.find(c.record.name, c.record.type);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->record.ttl, c.kept);
    EXPECT_EQ(found[0]->expires, kT0 + std::chrono::seconds(c.kept));
    EXPECT_TRUE(cache.expire(kT0 + std::chrono::seconds(c.kept) - 1ms).empty());
    EXPECT_EQ(cache.expire(kT0 + std::chrono::seconds(c.kept)).size(), 1u);
  }
}

TEST(RecordCacheTest, AFullCacheEvictsTheRecordReceivedFirst) {
  RecordCache cache;
  for (std::size_t i = 0; i < RecordCache::kCapacity; ++i) {
    EXPECT_FALSE(cache.add(flood_ptr(i), kT0).evicted);
  }
  // Received at the same moment, the records still leave in the order they came.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto added = cache.add(flood_ptr(RecordCache::kCapacity + i), kT0 + 1s);
    EXPECT_TRUE(added.kept);
    ASSERT_TRUE(added.evicted);
    auto as_kept = flood_ptr(i);
    as_kept.ttl = kOtherRecordTtl;
    EXPECT_EQ(*added.evicted, as_kept);
    EXPECT_FALSE(holds(cache, flood_ptr(i)));
  }
  EXPECT_EQ(cache.size(), RecordCache::kCapacity);
  EXPECT_TRUE(holds(cache, flood_ptr(3)));
  EXPECT_TRUE(holds(cache, flood_ptr(RecordCache::kCapacity + 2)));
}

TEST(RecordCacheTest, ARefreshCountsAsReceivedAnew) {
  RecordCache cache;
  for (std::size_t i = 0; i < RecordCache::kCapacity; ++i) {
    cache.add(flood_ptr(i), kT0);
  }
  // The first record comes again (with the cache-flush bit, as announcements carry it):
  // the second is now the one received first.
  auto again = flood_ptr(0);
  again.cache_flush = true;
  EXPECT_FALSE(cache.add(again, kT0 + 1s).evicted);
  const auto added = cache.add(flood_ptr(RecordCache::kCapacity), kT0 + 2s);
  ASSERT_TRUE(added.evicted);
  EXPECT_EQ(std::get<PtrData>(added.evicted->data), std::get<PtrData>(flood_ptr(1).data));
  EXPECT_TRUE(holds(cache, flood_ptr(0)));
}

TEST(RecordCacheTest, EvictionGoesByArrivalNotByNearnessToExpiry) {
  RecordCache cache;
  // A peer's announcement arrives into a full cache of long-lived records: its host records
  // expire far sooner than any of them, yet each makes room by evicting the oldest flood.
  for (std::size_t i = 0; i < RecordCache::kCapacity; ++i) {
    cache.add(flood_ptr(i), kT0);
  }
  const std::vector<ResourceRecord> peer = {
      record(kType, rr::kPtr, 4500, PtrData{kFull}),
      record(kFull, rr::kSrv, 120, SrvData{0, 0, 4100, kHost}),
      record(kFull, rr::kTxt, 4500, TxtData{{"id=3f9a0c7b12de"}}),
      record(kHost, rr::kA, 120, Ipv4Data{{10, 0, 0, 1}}),
      record(kHost, rr::kAaaa, 120, Ipv6Data{}),
  };
  for (const auto& record : peer) {
    const auto added = cache.add(record, kT0 + 1s);
    ASSERT_TRUE(added.evicted);
    EXPECT_EQ(added.evicted->type, rr::kPtr);
  }
  // The flood goes on: the peer's records stay until as many newer records followed them
  // as the cache holds.
  std::size_t n = RecordCache::kCapacity;
  for (; n < 2 * RecordCache::kCapacity - peer.size(); ++n) {
    cache.add(flood_ptr(n), kT0 + 2s);
  }
  for (const auto& record : peer) {
    EXPECT_TRUE(holds(cache, record)) << record.type;
  }
  const auto added = cache.add(flood_ptr(n), kT0 + 2s);
  ASSERT_TRUE(added.evicted);
  EXPECT_EQ(*added.evicted, peer[0]);
  EXPECT_EQ(cache.size(), RecordCache::kCapacity);
}

TEST(RecordCacheTest, EvictedAndExpiredRecordsLeaveNoTraceInTheOrder) {
  RecordCache cache;
  // Short-lived records expire; what arrives after them fills the cache again and the
  // eviction order goes on from the survivors.
  for (std::size_t i = 0; i < 10; ++i) {
    cache.add(flood_ptr(i, 5), kT0);
  }
  for (std::size_t i = 10; i < RecordCache::kCapacity; ++i) {
    cache.add(flood_ptr(i), kT0);
  }
  EXPECT_EQ(cache.expire(kT0 + 5s).size(), 10u);
  for (std::size_t i = RecordCache::kCapacity; i < RecordCache::kCapacity + 10; ++i) {
    EXPECT_FALSE(cache.add(flood_ptr(i), kT0 + 6s).evicted);
  }
  const auto added = cache.add(flood_ptr(RecordCache::kCapacity + 10), kT0 + 7s);
  ASSERT_TRUE(added.evicted);
  EXPECT_EQ(std::get<PtrData>(added.evicted->data), std::get<PtrData>(flood_ptr(10).data));
}

}  // namespace
}  // namespace pexil::mdns
