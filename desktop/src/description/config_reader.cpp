/*
 * Turns the compiled-in configuration JSON into a Config and a PackageInfo. read_config parses the
 * text and takes required keys with at(), which throws when a key is missing or has the wrong
 * type. Optional fields go through read_if, which leaves the struct's default in place for a
 * missing or null key. Every such throw is caught once at the end and becomes an "invalid
 * configuration" error; the development server address and the package version are checked
 * separately and fail with their own texts.
 */
#include "description/config_reader.hpp"

#include <exception>

#include <nlohmann/json.hpp>

namespace pexil::description {
namespace {

using nlohmann::json;

// Sets `out` only when the key is present and not null, so a null in the JSON means the same as
// leaving the key out.
template <class T>
void read_if(const json& object, const char* key, T& out) {
  if (auto it = object.find(key); it != object.end() && !it->is_null()) {
    out = it->get<T>();
  }
}

// Optional numbers: the value is read as a double, so a present key makes the optional hold it.
void read_if(const json& object, const char* key, std::optional<double>& out) {
  if (auto it = object.find(key); it != object.end() && !it->is_null()) {
    out = it->get<double>();
  }
}

// Only "label" is required; each other key overrides the default written in WindowConfig.
WindowConfig read_window(const json& w) {
  WindowConfig window;
  window.label = w.at("label").get<std::string>();
  read_if(w, "create", window.create);
  read_if(w, "url", window.url);
  read_if(w, "width", window.width);
  read_if(w, "height", window.height);
  read_if(w, "minWidth", window.min_width);
  read_if(w, "minHeight", window.min_height);
  read_if(w, "maxWidth", window.max_width);
  read_if(w, "maxHeight", window.max_height);
  read_if(w, "x", window.x);
  read_if(w, "y", window.y);
  read_if(w, "center", window.center);
  read_if(w, "title", window.title);
  read_if(w, "transparent", window.transparent);
  read_if(w, "titleBarStyle", window.title_bar_style);
  // When the position object is given, both its x and y are required; a missing one throws and
  // fails the whole configuration.
  if (auto it = w.find("trafficLightPosition"); it != w.end() && !it->is_null()) {
    window.traffic_light_x = it->at("x").get<double>();
    window.traffic_light_y = it->at("y").get<double>();
  }
  read_if(w, "dragDropEnabled", window.drag_drop_enabled);
  read_if(w, "decorations", window.decorations);
  read_if(w, "shadow", window.shadow);
  read_if(w, "resizable", window.resizable);
  read_if(w, "maximizable", window.maximizable);
  read_if(w, "minimizable", window.minimizable);
  read_if(w, "closable", window.closable);
  read_if(w, "visible", window.visible);
  read_if(w, "focus", window.focus);
  read_if(w, "focusable", window.focusable);
  read_if(w, "fullscreen", window.fullscreen);
  read_if(w, "maximized", window.maximized);
  read_if(w, "alwaysOnTop", window.always_on_top);
  read_if(w, "alwaysOnBottom", window.always_on_bottom);
  read_if(w, "visibleOnAllWorkspaces", window.visible_on_all_workspaces);
  read_if(w, "contentProtected", window.content_protected);
  read_if(w, "skipTaskbar", window.skip_taskbar);
  read_if(w, "hiddenTitle", window.hidden_title);
  read_if(w, "acceptFirstMouse", window.accept_first_mouse);
  read_if(w, "allowLinkPreview", window.allow_link_preview);
  read_if(w, "generalAutofillEnabled", window.general_autofill_enabled);
  read_if(w, "incognito", window.incognito);
  read_if(w, "useHttpsScheme", window.use_https_scheme);
  read_if(w, "zoomHotkeysEnabled", window.zoom_hotkeys_enabled);
  read_if(w, "browserExtensionsEnabled", window.browser_extensions_enabled);
  read_if(w, "javascriptDisabled", window.javascript_disabled);
  return window;
}

// The development server's address: "http://" or "https://", a host, an optional port of
// digits, and an optional path.
bool is_server_address(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = authority.substr(0, authority.find(':'));
  if (host.empty() ||
      host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string_view::npos) {
    return false;
  }
  // Everything after the first colon is the port: one to five digits, so "host:" and "host:1:2"
  // both fail.
  if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    return !port.empty() && port.size() <= 5 &&
           port.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return true;
}

// No separator goes before the first part; an empty list gives an empty text.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += separator;
    }
    out += parts[i];
  }
  return out;
}

}  // namespace

Result<ReadConfig> read_config(std::string_view json_text) {
  ReadConfig read;
  Config& config = read.config;
  PackageInfo& package = read.package;
  try {
    // Malformed JSON throws here and lands in the same catch as a missing key.
    json root = json::parse(json_text);
    config.product_name = root.at("productName").get<std::string>();
    config.main_binary_name = root.at("mainBinaryName").get<std::string>();
    config.version = root.at("version").get<std::string>();
    config.identifier = root.at("identifier").get<std::string>();
    config.product_site = root.at("productSite").get<std::string>();

    const json& build = root.at("build");
    config.dev_url = build.at("devUrl").get<std::string>();
    // Returns straight from inside the try with its own message, without the "invalid
    // configuration" prefix.
    if (!is_server_address(config.dev_url)) {
      return fail("invalid development server address \"" + config.dev_url + "\"");
    }
    config.frontend_dist = build.at("frontendDist").get<std::string>();

    const json& app = root.at("app");
    for (const json& w : app.at("windows")) {
      config.windows.push_back(read_window(w));
    }
    read_if(app, "macOSPrivateApi", config.macos_private_api);
    read_if(app, "withGlobalShellObject", config.global_shell_object);

    const json& security = app.at("security");
    config.csp_directives = security.at("csp").get<std::vector<std::string>>();
    // Example: ["default-src 'self'", "img-src *"] becomes "default-src 'self'; img-src *"; the
    // list itself is also kept as read.
    config.content_security_policy = join(config.csp_directives, "; ");
    read_if(security, "shellPolicyAdditions", config.security.shell_policy_additions);
    read_if(security, "freezePrototype", config.security.freeze_prototype);
    read_if(security, "pattern", config.security.pattern);
    // The section is optional, and when present both of its keys are optional too.
    if (auto it = security.find("assetProtocol"); it != security.end()) {
      read_if(*it, "enable", config.security.local_file_scheme);
      read_if(*it, "scope", config.security.local_file_scope);
    }

    read_if(root.at("bundle"), "icon", config.bundle_icons);

    // Each plugin's settings are kept as raw JSON under its name.
    if (auto it = root.find("plugins"); it != root.end()) {
      for (const auto& [name, value] : it->items()) {
        config.plugins.emplace(name, value);
      }
    }

    const json& pkg = root.at("package");
    package.name = pkg.at("name").get<std::string>();
    package.version_text = pkg.at("version").get<std::string>();
    package.authors = pkg.at("authors").get<std::string>();
    package.description = pkg.at("description").get<std::string>();
    package.crate_name = pkg.at("crateName").get<std::string>();
  } catch (const std::exception& e) {
    return fail(std::string("invalid configuration: ") + e.what());
  }
  // Parsed outside the try, so a bad version fails with parse_semver's own error text.
  Result<SemVer> version = parse_semver(package.version_text);
  if (!version) {
    return std::move(version).take_error();
  }
  package.version = std::move(version).value();
  return read;
}

}  // namespace pexil::description
