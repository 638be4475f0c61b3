/*
 * Turns the compiled permission JSON into a PermissionSet and answers whether a command or an
 * opener address is admitted. parse_permission_set reads one origin and one window list, gives
 * that single grant to every allowed and denied command under the key
 * "plugin:<facility>|<command>", and copies the URL patterns of each facility scope. Permissions
 * holds the set behind a shared pointer and falls back to a static empty set, so a default
 * instance grants nothing. Both checks let a deny win over an allow, and matches_pattern judges
 * the scope patterns.
 */
#include "description/permissions.hpp"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

namespace pexil::description {
namespace {

using nlohmann::json;

constexpr std::string_view kOpener = "opener";

// One shared empty set, so set() can hand back a reference even when no set was given.
const PermissionSet& empty_set() {
  static const PermissionSet set;
  return set;
}

// A grant fits only when the origin is equal and one of its window labels equals the label whole;
// no patterns apply to labels.
bool grant_matches(const Grant& grant, Origin origin, std::string_view window_label) {
  return grant.origin == origin &&
         std::find(grant.windows.begin(), grant.windows.end(), window_label) != grant.windows.end();
}

// A command absent from the map matches nothing, so that map neither allows nor denies it.
bool any_grant_matches(const std::map<std::string, std::vector<Grant>, std::less<>>& map,
                       std::string_view command, Origin origin, std::string_view window_label) {
  auto it = map.find(command);
  if (it == map.end()) {
    return false;
  }
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Grant& g) { return grant_matches(g, origin, window_label); });
}

bool any_pattern_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return matches_pattern(p, text); });
}

// "plugin:<facility>|<command>" for every command of every facility of `section`, each with
// the one grant the set gives.
void add_commands(const json& section, const Grant& grant,
                  std::map<std::string, std::vector<Grant>, std::less<>>& out) {
  // Each facility maps to an array of command names; a name listed twice pushes the same grant
  // twice, which changes no answer.
  for (const auto& [facility, commands] : section.items()) {
    for (const json& command : commands) {
      out[std::string("plugin:") + facility + "|" + command.get<std::string>()].push_back(grant);
    }
  }
}

}  // namespace

bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Greedy matching that backtracks only to the last "*": linear in practice and never
  // worse than the product of the two lengths.
  std::size_t p = 0, t = 0;
  // star remembers where the last "*" sat in the pattern, and resume is the text position where
  // that star's run currently ends.
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up, so only trailing stars may remain: "ab*" matches "ab", while "ab*c" does
  // not.
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

Result<PermissionSet> parse_permission_set(std::string_view json_text) {
  PermissionSet set;
  // at() throws on a missing key and get() on a wrong type; the catch below turns either into a
  // failure that carries the library's message.
  try {
    json root = json::parse(json_text);
    Grant grant;
    std::string origin = root.at("origin").get<std::string>();
    // The origin must be exactly "local" or "remote"; any other spelling, including another case,
    // fails.
    if (origin == "local") {
      grant.origin = Origin::kLocal;
    } else if (origin == "remote") {
      grant.origin = Origin::kRemote;
    } else {
      return fail("invalid permission origin \"" + origin + "\"");
    }
    grant.windows = root.at("windows").get<std::vector<std::string>>();
    add_commands(root.at("allow"), grant, set.allowed);
    add_commands(root.at("deny"), grant, set.denied);
    // Each scope needs both "allow" and "deny" arrays of objects, and only their "url" strings are
    // kept as patterns.
    for (const auto& [facility, scope] : root.at("facilityScopes").items()) {
      UrlScope& out = set.facility_scopes[facility];
      for (const json& entry : scope.at("allow")) {
        out.allow.push_back(entry.at("url").get<std::string>());
      }
      for (const json& entry : scope.at("deny")) {
        out.deny.push_back(entry.at("url").get<std::string>());
      }
    }
  } catch (const std::exception& e) {
    return fail(std::string("invalid permission set: ") + e.what());
  }
  return set;
}

const PermissionSet& Permissions::set() const {
  return set_ ? *set_ : empty_set();
}

bool Permissions::allows(std::string_view command, Origin origin,
                         std::string_view window_label) const {
  const PermissionSet& s = set();
  // Deny is looked at first, so a command both granted and denied for the same origin and window
  // is refused.
  if (any_grant_matches(s.denied, command, origin, window_label)) {
    return false;
  }
  return any_grant_matches(s.allowed, command, origin, window_label);
}

bool Permissions::opener_allows(std::string_view address) const {
  const PermissionSet& s = set();
  auto it = s.facility_scopes.find(kOpener);
  if (it == s.facility_scopes.end()) {
    return false;
  }
  // With no opener scope every address is refused, and a matching deny pattern outweighs any allow
  // pattern.
  return !any_pattern_matches(it->second.deny, address) &&
         any_pattern_matches(it->second.allow, address);
}

std::vector<std::string> Permissions::granted_commands() const {
  std::vector<std::string> names;
  // The map orders keys by std::less, so names come out sorted byte-wise, one per command however
  // many grants it has.
  for (const auto& [name, grants] : set().allowed) {
    names.push_back(name);
  }
  return names;
}

}  // namespace pexil::description
