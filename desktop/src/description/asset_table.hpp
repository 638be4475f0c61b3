#pragma once
// The embedded asset table: every file of the web bundle as one brotli stream, keyed by
// its absolute path, with the content-security-policy hash sources of the scripts.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::description {

inline constexpr std::size_t kUnknownSize = std::numeric_limits<std::size_t>::max();

struct StoredAsset {
  std::string_view path;
  std::span<const std::uint8_t> stored;  // brotli stream, borrowed from constant data
  // The file's own length, recorded by the build step; a stream that decodes to any other
  // length is corrupt. Tables made by hand may leave it unknown.
  std::size_t size = kUnknownSize;
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

class AssetTable {
 public:
  AssetTable() = default;
  // `slots` is the optional open-addressing index the build step writes: a power-of-two
  // number of slots, each 0 (empty) or an entry's position + 1, placed by
  // asset_path_hash with linear probing. Without it lookups scan the entries.
  AssetTable(std::span<const StoredAsset> entries, std::span<const std::string_view> global_hashes,
             std::span<const PageHashes> page_hashes, std::span<const std::uint32_t> slots = {})
      : entries_(entries),
        global_hashes_(global_hashes),
        page_hashes_(page_hashes),
        slots_(slots) {}

  // Set-up: nothing to do; the table is constant data.
  void setup() const {}
  // The file's bytes, decompressed into a new buffer; nothing for a missing key or a
  // stream that fails to decompress (never partial bytes).
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  // Every entry with its bytes as stored, in the table's internal order.
  std::span<const StoredAsset> entries() const { return entries_; }
  // The global hash list followed by the page's own list.
  std::vector<std::string> csp_hashes(std::string_view page_path) const;
  // The entry stored under exactly this path (bytes compared, case matters); allocates
  // nothing.
  const StoredAsset* find(std::string_view path) const;

  std::span<const std::string_view> global_hashes() const { return global_hashes_; }
  std::span<const PageHashes> page_hashes() const { return page_hashes_; }

 private:
  std::span<const StoredAsset> entries_;
  std::span<const std::string_view> global_hashes_;
  std::span<const PageHashes> page_hashes_;
  std::span<const std::uint32_t> slots_;
};

// Decompresses one stored stream: the whole file or nothing. `expected_size` rejects a
// stream that decodes to another length (kUnknownSize accepts any).
std::optional<std::vector<std::uint8_t>> decompress_stream(std::span<const std::uint8_t> stored,
                                                           std::size_t expected_size);

// The table compiled into this program.
AssetTable compiled_asset_table();

}  // namespace pexil::description
