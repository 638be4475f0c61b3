#pragma once
// The application description: the one read-only record the window shell is built from.
// Built once at start on the description thread, then shared by every thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "description/asset_table.hpp"
#include "description/permissions.hpp"

namespace pexil::description {

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  std::string title;
  bool transparent = false;
  std::string title_bar_style;  // "Overlay" or "Visible"
  double traffic_light_x = 0, traffic_light_y = 0;
  bool drag_drop_enabled = true;
  bool decorations = true, shadow = true, resizable = true, maximizable = true, minimizable = true,
       closable = true, visible = true, focus = true;
  bool fullscreen = false, maximized = false, always_on_top = false, skip_taskbar = false;
  bool incognito = false, use_https_scheme = false, zoom_hotkeys_enabled = false;
};

struct Config {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  bool macos_private_api = false;
  std::string content_security_policy;  // the eleven directives joined by "; "
  std::string dev_url;
  std::string frontend_dist;
  // Plugin section: facility name to its settings. Holds "updater" unless the build left
  // it out.
  std::map<std::string, nlohmann::json> plugins;
  // The product site's base address, e.g. "https://pexil.example".
  std::string product_site;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // without the "-"
  std::string build;  // without the "+"
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string crate_name;  // the native program's package name
};

struct Icon {
  std::span<const std::uint8_t> rgba;  // borrowed from constant data
  std::uint32_t width = 0, height = 0;
};

struct Description {
  Config config;
  AssetTable assets;
  Icon default_window_icon;
  PackageInfo package;
  Permissions permissions;

  bool has_plugin(std::string_view name) const {
    return config.plugins.contains(std::string(name));
  }
};

// Builds the record from the compiled-in data, taking the asset table by move.
Description build_description(AssetTable assets);

}  // namespace pexil::description
