#pragma once
// What a window is created with: from the configuration's window table (the window "main")
// or from a page's create_webview_window command.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "description/description.hpp"

namespace pexil::shell::gtk {

struct WindowOptions {
  std::string label;
  std::string url;                   // absolute
  double width = 800, height = 600;  // logical pixels
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  std::string title;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
};

// A page address as a web view loads it: an address with a scheme stays as it is; a path
// ("index.html", "/notify.html#a=1") is a page of the asset origin.
std::string resolve_page_url(std::string_view url);

WindowOptions options_from_config(const description::WindowConfig& config);

// The page's options object of create_webview_window: `label` (required), `url`, `width`,
// `height`, `x`, `y`, `minWidth`, `minHeight`, `title`, `visible`, `focus`, `decorations`,
// `transparent`, `alwaysOnTop`, `skipTaskbar`, `resizable`, `shadow`, `fullscreen`,
// `center`. Unknown members are ignored; a member of the wrong kind is refused by name.
Result<WindowOptions> options_from_json(const nlohmann::json& options);

// Labels are what pages and the permission set name windows by: letters, digits, "-", "/",
// ":" and "_", not empty.
bool valid_window_label(std::string_view label);

}  // namespace pexil::shell::gtk
