#pragma once
// The application description: the one read-only record the window shell is built from.
// Built once at start on the description thread, then shared by every thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "base/semver.hpp"
#include "description/asset_table.hpp"
#include "description/permissions.hpp"

namespace pexil::description {

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  std::string title;
  bool transparent = false;
  std::string title_bar_style;  // "Overlay" or "Visible"
  double traffic_light_x = 0, traffic_light_y = 0;
  bool drag_drop_enabled = true;
  bool decorations = true, shadow = true, resizable = true, maximizable = true, minimizable = true,
       closable = true, visible = true, focus = true;
  bool fullscreen = false, maximized = false, always_on_top = false, skip_taskbar = false;
  bool incognito = false, use_https_scheme = false, zoom_hotkeys_enabled = false;
  bool focusable = true, always_on_bottom = false, visible_on_all_workspaces = false,
       content_protected = false, hidden_title = false, accept_first_mouse = false;
  bool allow_link_preview = true, general_autofill_enabled = true,
       browser_extensions_enabled = false, javascript_disabled = false;
};

struct SecurityConfig {
  // The shell adds the asset table's hash sources to the policy of every page it serves.
  bool shell_policy_additions = true;
  bool freeze_prototype = false;
  // The local-file scheme ("asset:") and the paths it may reach.
  bool local_file_scheme = false;
  std::vector<std::string> local_file_scope;
  std::string pattern = "direct";
};

struct Config {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  bool macos_private_api = false;
  std::string content_security_policy;  // the eleven directives joined by "; "
  std::vector<std::string> csp_directives;
  SecurityConfig security;
  bool global_shell_object = false;  // no script object of the shell in pages
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // Plugin section: facility name to its settings. Holds "updater" unless the build left
  // it out.
  std::map<std::string, nlohmann::json> plugins;
  // The product site's base address, e.g. "https://pexil.example".
  std::string product_site;
};

// The plugin entry whose presence switches the self-update component on.
inline constexpr std::string_view kUpdaterPlugin = "updater";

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

// Builds the record from the compiled-in data, taking the asset table by move. The
// compiled-in data always parses; a failure would panic the calling thread.
Description build_description(AssetTable assets);

// The default window icon: 32 × 32 RGBA pixels from constant data.
Icon default_window_icon();
// The 256 × 256 development icon as PNG bytes from constant data.
std::span<const std::uint8_t> dev_icon_png();

}  // namespace pexil::description
