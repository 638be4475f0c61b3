/*
 * Assembles the application description from the compiled-in data. The configuration JSON and the
 * permission set are parsed, the given asset table is moved in, and the window icon's size is
 * checked. A parse failure or a wrong icon size panics rather than returning an error.
 */
#include "description/description.hpp"

#include "base/panic.hpp"
#include "description/config_data.hpp"
#include "description/config_reader.hpp"

namespace pexil::description {

namespace {
constexpr std::uint32_t kWindowIconSide = 32;
}  // namespace

Icon default_window_icon() {
  Icon icon;
  icon.rgba = config_data::window_icon_rgba();
  icon.width = kWindowIconSide;
  icon.height = kWindowIconSide;
  // 32 × 32 pixels × 4 bytes = 4096 bytes; any other length panics.
  if (icon.rgba.size() != std::size_t{kWindowIconSide} * kWindowIconSide * 4) {
    panic("the default window icon is not 32 x 32 RGBA pixels");
  }
  return icon;
}

std::span<const std::uint8_t> dev_icon_png() {
  return config_data::dev_icon_png();
}

Description build_description(AssetTable assets) {
  Result<ReadConfig> read = read_config(config_data::app_json());
  if (!read) {
    panic(read.error());
  }
  Result<PermissionSet> set = parse_permission_set(config_data::permissions_json());
  if (!set) {
    panic(set.error());
  }
  Description description;
  description.config = std::move(read->config);
  description.assets = std::move(assets);
  description.default_window_icon = default_window_icon();
  description.package = std::move(read->package);
  description.permissions = Permissions(std::move(set).value());
  return description;
}

// Parses the same permission data on its own, apart from build_description, with the same panic on
// failure.
Permissions compiled_permissions() {
  Result<PermissionSet> set = parse_permission_set(config_data::permissions_json());
  if (!set) {
    panic(set.error());
  }
  return Permissions(std::move(set).value());
}

}  // namespace pexil::description
