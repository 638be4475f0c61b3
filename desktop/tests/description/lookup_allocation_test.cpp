// Looking a path up in the asset table allocates nothing: this program counts every
// allocation made through operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "description/asset_table.hpp"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is the matching release;
// GCC cannot see that through the replacement and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace pexil::description {
namespace {

TEST(AssetTableLookup, FindAllocatesNothing) {
  const AssetTable table = compiled_asset_table();
  ASSERT_FALSE(table.entries().empty());
  long before = allocations.load();
  std::size_t found = 0;
  for (const StoredAsset& entry : table.entries()) {
    found += table.find(entry.path) != nullptr;
  }
  found += table.find("/Index.html") != nullptr;
  found += table.find("/not/a/key") != nullptr;
  EXPECT_EQ(allocations.load(), before);
  EXPECT_EQ(found, table.entries().size());
}

}  // namespace
}  // namespace pexil::description
