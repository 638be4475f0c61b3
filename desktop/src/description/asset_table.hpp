#pragma once
// The embedded asset table: every file of the web bundle as one brotli stream, keyed by
// its absolute path, with the content-security-policy hash sources of the scripts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::description {

struct StoredAsset {
  std::string_view path;
  std::span<const std::uint8_t> stored;  // brotli stream, borrowed from constant data
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(std::span<const StoredAsset> entries, std::span<const std::string_view> global_hashes,
             std::span<const PageHashes> page_hashes)
      : entries_(entries), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

  // Set-up: nothing to do; the table is constant data.
  void setup() const {}
  // The file's bytes, decompressed into a new buffer; nothing for a missing key or a
  // stream that fails to decompress (never partial bytes).
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  // Every entry with its bytes as stored, in the table's internal order.
  std::span<const StoredAsset> entries() const { return entries_; }
  // The global hash list followed by the page's own list.
  std::vector<std::string> csp_hashes(std::string_view page_path) const;
  const StoredAsset* find(std::string_view path) const;

 private:
  std::span<const StoredAsset> entries_;
  std::span<const std::string_view> global_hashes_;
  std::span<const PageHashes> page_hashes_;
};

// The table compiled into this program.
AssetTable compiled_asset_table();

}  // namespace pexil::description
