// The program's compiled-in asset table, checked against the web bundle it was made from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "description/description.hpp"

namespace pexil::description {
namespace {

namespace fs = std::filesystem;

// Builds a CSP hash source from the padded standard Base64 of the digest: 32 bytes make 44
// symbols, plus "'sha256-" and the closing quote, for 53 characters; the encoded-length macro
// leaves room for the terminating NUL.
std::string sha256_source(std::span<const std::uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// Binary mode keeps every byte unchanged for the comparison with the table's stored data.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Built once on first use and shared by every test in this file.
const AssetTable& table() {
  static const AssetTable t = compiled_asset_table();
  return t;
}

// Keys are "/" plus the path relative to the bundle with forward slashes; the check runs both
// ways, each file found with its exact bytes and each key a bundle file, and equal set and list
// sizes show no key is stored twice.
TEST(CompiledAssets, EveryFileOfTheBundleIsAKeyWithItsExactBytes) {
  std::set<std::string> bundle;
  for (const auto& item : fs::recursive_directory_iterator(PEXIL_WEB_DIST)) {
    if (item.is_regular_file()) {
      std::string key = "/" + item.path().lexically_relative(PEXIL_WEB_DIST).generic_string();
      bundle.insert(key);
      std::optional<std::vector<std::uint8_t>> bytes = table().get(key);
      ASSERT_TRUE(bytes.has_value()) << key;
      EXPECT_EQ(*bytes, read_file(item.path())) << key;
    }
  }
  std::set<std::string> keys;
  for (const StoredAsset& entry : table().entries()) {
    keys.insert(std::string(entry.path));
    // find must return the very entry stored, not an equal copy.
    EXPECT_EQ(table().find(entry.path), &entry) << entry.path;
  }
  EXPECT_EQ(keys, bundle);
  EXPECT_EQ(keys.size(), table().entries().size());
  for (const char* page : {"/index.html", "/notify.html", "/link.html"}) {
    EXPECT_TRUE(keys.contains(page)) << page;
  }
}

TEST(CompiledAssets, EveryStreamDeclaresA22BitWindow) {
  for (const StoredAsset& entry : table().entries()) {
    // The emptiness check comes first so that reading the first stored byte is in range.
    ASSERT_FALSE(entry.stored.empty()) << entry.path;
    // WBITS: a set first bit, then 3 bits n giving 17 + n; 22 is n = 5, so 0b1011.
    EXPECT_EQ(entry.stored[0] & 0x0f, 0x0b) << entry.path;
  }
}

// Lookup normalises nothing: case, extra or trailing slashes, dot segments, percent escapes, a
// missing extension letter, trailing space and the empty key all miss.
TEST(CompiledAssets, LookupIsExactByteForByte) {
  ASSERT_NE(table().find("/index.html"), nullptr);
  for (const char* miss :
       {"/Index.html", "/INDEX.HTML", "index.html", "/index.html/", "//index.html", "/./index.html",
        "/index.htm", "/index.html ", "/%69ndex.html", ""}) {
    EXPECT_EQ(table().find(miss), nullptr) << miss;
    EXPECT_EQ(table().get(miss), std::nullopt) << miss;
  }
}

TEST(CompiledAssets, HashSourcesAreExactlyThoseOfTheScripts) {
  std::vector<std::string> recomputed;
  std::vector<std::string> others;
  for (const StoredAsset& entry : table().entries()) {
    std::optional<std::vector<std::uint8_t>> bytes = table().get(entry.path);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    (entry.path.ends_with(".js") ? recomputed : others).push_back(sha256_source(*bytes));
  }
  // Sorted because the stored list is compared in order and searched with binary_search, which
  // needs sorted input.
  std::sort(recomputed.begin(), recomputed.end());
  std::vector<std::string> stored(table().global_hashes().begin(), table().global_hashes().end());
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored, recomputed);
  EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end()));
  for (const std::string& hash : stored) {
    EXPECT_EQ(hash.size(), 53u);
  }
  for (const std::string& other : others) {
    // No hash of a non-script asset may appear in the list.
    EXPECT_FALSE(std::binary_search(stored.begin(), stored.end(), other)) << other;
  }
}

// Every page's own list is empty, so csp_hashes gives the global script list for pages, for
// non-pages and for the empty path alike.
TEST(CompiledAssets, PagesHoldNoInlineScriptsSoEachGetsTheGlobalList) {
  std::vector<std::string> global(table().global_hashes().begin(), table().global_hashes().end());
  std::set<std::string> pages;
  for (const PageHashes& page : table().page_hashes()) {
    pages.insert(std::string(page.page));
    EXPECT_TRUE(page.hashes.empty()) << page.page;
  }
  EXPECT_EQ(pages, (std::set<std::string>{"/index.html", "/link.html", "/notify.html"}));
  for (const char* path : {"/index.html", "/notify.html", "/link.html", "/not-a-page.js", ""}) {
    EXPECT_EQ(table().csp_hashes(path), global) << path;
  }
}

TEST(CompiledAssets, IterationGivesTheStoredStreams) {
  for (const StoredAsset& entry : table().entries()) {
    // Decoding without a known size must still yield exactly the recorded size.
    std::optional<std::vector<std::uint8_t>> bytes = decompress_stream(entry.stored, kUnknownSize);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_EQ(bytes->size(), entry.size) << entry.path;
  }
}

TEST(AssetTableLookup, ScansWhenTheTableHasNoIndex) {
  const StoredAsset& page = *table().find("/index.html");
  // The second entry has no size, so get must grow its buffer while decoding; both must decode to
  // the page's bytes.
  const StoredAsset entries[] = {{"/b", page.stored, page.size}, {"/a", page.stored}};
  // Built without slots, so find compares paths one entry at a time.
  AssetTable t(entries, {}, {});
  EXPECT_EQ(t.find("/a"), &entries[1]);
  EXPECT_EQ(t.find("/c"), nullptr);
  EXPECT_EQ(t.get("/a"), table().get("/index.html"));  // length unknown: grows to fit
  EXPECT_EQ(t.get("/b"), table().get("/index.html"));
}

TEST(AssetTableLookup, AnIndexWithBadSlotsNeverReadsPastTheEntries) {
  const StoredAsset& page = *table().find("/index.html");
  const StoredAsset entries[] = {{"/a", page.stored, page.size}};
  const std::uint32_t slots[] = {7, 9, 2, 5};  // positions past the one entry
  AssetTable t(entries, {}, {}, slots);
  // Each slot points past the one entry, so lookup gives nothing, even for a path that is present,
  // instead of reading beyond the entries.
  EXPECT_EQ(t.find("/a"), nullptr);
  const std::uint32_t full[] = {1, 1, 1};  // no empty slot, not a power of two
  AssetTable u(entries, {}, {}, full);
  // With no empty slot the search for a missing key must still end; a slot of 1 leads to the first
  // entry, so "/a" is found.
  EXPECT_EQ(u.find("/zzz"), nullptr);
  EXPECT_EQ(u.find("/a"), &entries[0]);
}

}  // namespace
}  // namespace pexil::description
