/*
 * Builds the WindowOptions a window is created with, either by copying the configuration's window
 * table member by member or by checking a page's JSON options object. Each reader helper leaves
 * its target untouched when the member is absent or null, so the defaults of WindowOptions stand,
 * and refuses a member of the wrong JSON kind with an error naming the key. Both paths pass the
 * page address through resolve_page_url, so a bare path becomes a page of the asset origin.
 */
#include "shell/gtk/window_options.hpp"

#include <algorithm>

#include "shell/gtk/ipc_request.hpp"

namespace pexil::shell::gtk {
namespace {

using Json = nlohmann::json;

// Every refusal text has the same shape, for example "invalid window option `width`: expected a
// positive size".
Error refuse(std::string_view key, std::string_view expected) {
  return fail("invalid window option `" + std::string(key) + "`: expected " +
              std::string(expected));
}

// Reads one optional member into `out`; the member's JSON kind must match.
Result<void> read_bool(const Json& options, std::string_view key, bool& out) {
  auto found = options.find(key);
  if (found == options.end() || found->is_null()) {
    return {};
  }
  if (!found->is_boolean()) {
    return refuse(key, "a boolean");
  }
  out = found->get<bool>();
  return {};
}

Result<void> read_number(const Json& options, std::string_view key, std::optional<double>& out) {
  auto found = options.find(key);
  if (found == options.end() || found->is_null()) {
    return {};
  }
  if (!found->is_number()) {
    return refuse(key, "a number");
  }
  out = found->get<double>();
  return {};
}

// Accepts only sizes strictly between 0 and 100000: 0 and 100000 are refused, 1280 is kept; an
// absent or null member keeps the default of `out`.
Result<void> read_size(const Json& options, std::string_view key, double& out) {
  std::optional<double> value;
  if (auto read = read_number(options, key, value); !read) {
    return read;
  }
  if (value) {
    // Written as a negated range test so that any value failing either bound is refused.
    if (!(*value > 0 && *value < 100000)) {
      return refuse(key, "a positive size");
    }
    out = *value;
  }
  return {};
}

Result<void> read_text(const Json& options, std::string_view key, std::string& out) {
  auto found = options.find(key);
  if (found == options.end() || found->is_null()) {
    return {};
  }
  if (!found->is_string()) {
    return refuse(key, "a string");
  }
  out = found->get<std::string>();
  return {};
}

}  // namespace

// Examples: "about:blank" has its colon at 5 and no separator, so it stays as it is; "index.html"
// has no colon and becomes the asset origin plus "/index.html"; "/notify.html#a=1" gets no extra
// slash; in "a/b:c" the slash comes before the colon, so it counts as a path.
std::string resolve_page_url(std::string_view url) {
  auto colon = url.find(':');
  auto first_separator = url.find_first_of("/?#");
  // A colon at position 0 (":x") or after a '/', '?' or '#' does not mark a scheme.
  bool has_scheme = colon != std::string_view::npos && colon > 0 &&
                    (first_separator == std::string_view::npos || colon < first_separator);
  if (has_scheme) {
    return std::string(url);
  }
  std::string resolved(kAssetOrigin);
  if (!url.starts_with('/')) {
    resolved += '/';
  }
  resolved += url;
  return resolved;
}

WindowOptions options_from_config(const description::WindowConfig& config) {
  WindowOptions options;
  options.label = config.label;
  // A window table without an address opens the application's index page.
  options.url = resolve_page_url(config.url.empty() ? "index.html" : config.url);
  options.width = config.width;
  options.height = config.height;
  options.min_width = config.min_width;
  options.min_height = config.min_height;
  options.max_width = config.max_width;
  options.max_height = config.max_height;
  options.x = config.x;
  options.y = config.y;
  options.center = config.center;
  options.title = config.title;
  options.visible = config.visible;
  options.focus = config.focus;
  options.decorations = config.decorations;
  options.transparent = config.transparent;
  options.always_on_top = config.always_on_top;
  options.skip_taskbar = config.skip_taskbar;
  options.resizable = config.resizable;
  options.shadow = config.shadow;
  options.fullscreen = config.fullscreen;
  options.maximized = config.maximized;
  return options;
}

Result<WindowOptions> options_from_json(const Json& options) {
  if (!options.is_object()) {
    return fail(std::string("invalid window options: expected an object"));
  }
  WindowOptions out;
  auto label = options.find("label");
  // The label is the one required member; a missing, null or non-string label is refused.
  if (label == options.end() || !label->is_string()) {
    return refuse("label", "a string");
  }
  out.label = label->get<std::string>();
  if (!valid_window_label(out.label)) {
    return refuse("label", "letters, digits, '-', '/', ':' and '_'");
  }
  std::string url = "index.html";
  // The braced list runs every reader, in order, before the loop looks at any result, so the error
  // returned is the first failing member in list order; members after it may already have been
  // written into `out`, which is discarded on failure.
  for (auto read :
       {read_text(options, "url", url), read_size(options, "width", out.width),
        read_size(options, "height", out.height), read_number(options, "minWidth", out.min_width),
        read_number(options, "minHeight", out.min_height), read_number(options, "x", out.x),
        read_number(options, "y", out.y), read_text(options, "title", out.title),
        read_bool(options, "visible", out.visible), read_bool(options, "focus", out.focus),
        read_bool(options, "decorations", out.decorations),
        read_bool(options, "transparent", out.transparent),
        read_bool(options, "alwaysOnTop", out.always_on_top),
        read_bool(options, "skipTaskbar", out.skip_taskbar),
        read_bool(options, "resizable", out.resizable), read_bool(options, "shadow", out.shadow),
        read_bool(options, "fullscreen", out.fullscreen),
        read_bool(options, "center", out.center)}) {
    if (!read) {
      return std::move(read).take_error();
    }
  }
  // The address is resolved only after every member has been checked, with "index.html" when the
  // page sent none.
  out.url = resolve_page_url(url);
  return out;
}

bool valid_window_label(std::string_view label) {
  // Only ASCII letters and digits pass, so any byte of a multi-byte UTF-8 character makes the
  // label invalid.
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

}  // namespace pexil::shell::gtk
