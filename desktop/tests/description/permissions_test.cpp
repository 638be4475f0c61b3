// The compiled-in page permission set: its exact contents and the answers it gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "description/description.hpp"

namespace pexil::description {
namespace {

using ::testing::ElementsAre;

// The granted commands by facility, as the permission set must resolve them.
const std::map<std::string, std::vector<std::string>>& expected_by_facility() {
  // Facilities are map keys, so they iterate in sorted order. The per-facility counts 8, 4, 5, 22,
  // 16, 2, 8, 1, 12, 4, 5 and 35 add up to 122. The updater row sits outside any build condition,
  // so it is expected even in builds without the updater entry in the configuration.
  static const std::map<std::string, std::vector<std::string>> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "shell_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission",
        "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
        "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_focus",
        "set_position",
        "set_size",
        "show",
        "start_dragging",
        "theme",
        "title",
        "unminimize"}},
  };
  return table;
}

// Builds full command names such as "plugin:event|emit". The set would merge duplicates, so the
// count assertion below also catches a name repeated in the table.
std::set<std::string> expected_names() {
  std::set<std::string> names;
  for (const auto& [facility, commands] : expected_by_facility()) {
    for (const std::string& command : commands) {
      names.insert("plugin:" + facility + "|" + command);
    }
  }
  return names;
}

// Built over an empty AssetTable and keeping only the permissions member, so no bundled assets are
// read to get the permission set.
const Permissions& compiled() {
  static const Permissions p = build_description(AssetTable{}).permissions;
  return p;
}

TEST(PermissionSet, Grants122CommandsExactlyAsListed) {
  std::vector<std::string> granted = compiled().granted_commands();
  // The vector and the set both hold 122 names and are equal, so granted_commands has no
  // duplicates; it must also already be sorted.
  EXPECT_EQ(granted.size(), 122u);
  std::set<std::string> expected = expected_names();
  ASSERT_EQ(expected.size(), 122u);
  EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()), expected);
  EXPECT_TRUE(std::is_sorted(granted.begin(), granted.end()));
}

TEST(PermissionSet, EveryGrantIsLocalForMainAndNotify) {
  const PermissionSet& set = compiled().set();
  // Each allowed name needs at least one grant. Every grant is for local origin and names exactly
  // "main" then "notify", in that order.
  for (const auto& [name, grants] : set.allowed) {
    ASSERT_FALSE(grants.empty()) << name;
    for (const Grant& grant : grants) {
      EXPECT_EQ(grant.origin, Origin::kLocal) << name;
      EXPECT_THAT(grant.windows, ElementsAre("main", "notify")) << name;
    }
  }
  EXPECT_TRUE(set.denied.empty());
}

TEST(PermissionSet, OpenerScopeIsTheOnlyFacilityScope) {
  const PermissionSet& set = compiled().set();
  // Only opener has a URL scope: four allow patterns in this order and no deny list.
  ASSERT_EQ(set.facility_scopes.size(), 1u);
  const UrlScope& opener = set.facility_scopes.at("opener");
  EXPECT_THAT(opener.allow, ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(PermissionSet, MainAndNotifyMayCallEveryGrantedCommand) {
  for (const std::string& name : expected_names()) {
    EXPECT_TRUE(compiled().allows(name, Origin::kLocal, "main")) << name;
    EXPECT_TRUE(compiled().allows(name, Origin::kLocal, "notify")) << name;
  }
}

TEST(PermissionSet, RefusesWhatItDoesNotGrant) {
  struct Case {
    const char* command;
    Origin origin;
    const char* window;
  };
  // The refusals cover several cases. A command not in the table, such as window set_title. Remote
  // origin. Window labels that are empty, differ in case or suffix, or are "*", which is no
  // wildcard. Facilities not granted. A facility in the wrong case. A trailing space. A missing
  // "plugin:" prefix. An empty name.
  const Case refused[] = {
      {"plugin:window|set_title", Origin::kLocal, "main"},
      {"plugin:window|set_title", Origin::kLocal, "notify"},
      {"plugin:window|set_size", Origin::kRemote, "main"},
      {"plugin:window|set_size", Origin::kLocal, "other"},
      {"plugin:window|set_size", Origin::kLocal, ""},
      {"plugin:window|set_size", Origin::kLocal, "Main"},
      {"plugin:window|set_size", Origin::kLocal, "main2"},
      {"plugin:window|set_size", Origin::kLocal, "*"},
      {"plugin:log|log", Origin::kLocal, "main"},
      {"plugin:window-state|save_window_state", Origin::kLocal, "main"},
      {"plugin:window-state|restore_state", Origin::kLocal, "notify"},
      {"plugin:Window|set_size", Origin::kLocal, "main"},
      {"plugin:window|set_size ", Origin::kLocal, "main"},
      {"window|set_size", Origin::kLocal, "main"},
      {"set_size", Origin::kLocal, "main"},
      {"", Origin::kLocal, "main"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(compiled().allows(c.command, c.origin, c.window))
        << c.command << " in " << c.window;
  }
  // Granted commands still pass with the same origin and windows, so the refusals above are not
  // blanket.
  EXPECT_TRUE(compiled().allows("plugin:window|set_size", Origin::kLocal, "main"));
  EXPECT_TRUE(compiled().allows("plugin:updater|check", Origin::kLocal, "main"));
  EXPECT_TRUE(compiled().allows("plugin:app|shell_version", Origin::kLocal, "notify"));
}

TEST(PermissionSet, OpenerScopeAdmitsMailTelephoneAndWebAddresses) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"mailto:someone@example.org", true},
      {"mailto:", true},
      {"tel:+441234567", true},
      {"http://example.org/", true},
      {"https://example.org/path?q=1#x", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"ftp://example.org/", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.org/", false},
      {"https:/example.org", false},
      {" https://example.org/", false},
      {"", false},
      {"smb://host/share", false},
      {"x-https://example.org", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compiled().opener_allows(c.address), c.allowed) << c.address;
  }
}

TEST(PermissionSet, EmptySetGrantsNothing) {
  // A default-constructed Permissions grants no command and admits no address.
  Permissions none;
  EXPECT_FALSE(none.allows("plugin:window|set_size", Origin::kLocal, "main"));
  EXPECT_FALSE(none.opener_allows("https://example.org/"));
  EXPECT_TRUE(none.granted_commands().empty());
}

TEST(Pattern, StarMatchesAnyRun) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A pattern must cover the whole text, with '*' matching any run including an empty one. The
  // forty-'a' case has no 'b', so it fails. With four stars, a matcher that retried every split
  // would make very many attempts, so this case also bounds run time.
  const Case cases[] = {
      {"*", "", true},
      {"*", "anything", true},
      {"a*", "a", true},
      {"a*c", "abbbc", true},
      {"a*c", "abbbcd", false},
      {"a*b*c", "aXbYbZc", true},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_pattern(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace pexil::description
