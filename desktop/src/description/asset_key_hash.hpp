#pragma once
// The hash that places an asset path in the table's slot index. Shared by the build step
// that writes the index and by the lookup that reads it, so both must agree exactly.

#include <cstdint>
#include <string_view>

namespace pexil::description {

// 64-bit FNV-1a over the path's bytes.
constexpr std::uint64_t asset_path_hash(std::string_view path) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : path) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace pexil::description
