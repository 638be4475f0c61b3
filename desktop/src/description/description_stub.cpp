// Placeholder until the configuration, permission set and asset table land.
#include "description/description.hpp"

namespace pexil::description {

// Every asset lookup here finds nothing: get, csp_hashes and find return empty, and the compiled
// table has no entries.
std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view) const {
  return {};
}
std::vector<std::string> AssetTable::csp_hashes(std::string_view) const {
  return {};
}
const StoredAsset* AssetTable::find(std::string_view) const {
  return nullptr;
}
AssetTable compiled_asset_table() {
  return {};
}
// Both permission checks refuse everything.
bool Permissions::allows(std::string_view, Origin, std::string_view) const {
  return false;
}
bool Permissions::opener_allows(std::string_view) const {
  return false;
}
Permissions compiled_permissions() {
  return {};
}
// Only the asset table is set; every other field keeps its default.
Description build_description(AssetTable assets) {
  Description d;
  d.assets = std::move(assets);
  return d;
}

}  // namespace pexil::description
