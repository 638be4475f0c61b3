#pragma once
// The resolved page permission set of the window shell's facility commands.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace pexil::description {

enum class Origin { kLocal, kRemote };

// One grant of a command: for pages of this origin in windows whose label equals one of
// `windows` (plain labels, matched whole).
struct Grant {
  Origin origin = Origin::kLocal;
  std::vector<std::string> windows;
};

// Allowed and denied values of a scope; each entry is a pattern over the whole address in
// which "*" stands for any run of characters.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;  // command name → grants
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::string, UrlScope, std::less<>> facility_scopes;  // facility name → scope
};

class Permissions {
 public:
  // Grants nothing.
  Permissions() = default;
  explicit Permissions(PermissionSet set)
      : set_(std::make_shared<const PermissionSet>(std::move(set))) {}

  // Whether a "plugin:…" command may run for a page of this origin in this window.
  bool allows(std::string_view command, Origin origin, std::string_view window_label) const;
  // Whether the URL opener's scope admits the address.
  bool opener_allows(std::string_view address) const;

  // Every granted command name, in byte order.
  std::vector<std::string> granted_commands() const;
  const PermissionSet& set() const;

 private:
  std::shared_ptr<const PermissionSet> set_;
};

// Whether `text` matches `pattern` whole, "*" standing for any run of characters
// (including none) and every other character for itself.
bool matches_pattern(std::string_view pattern, std::string_view text);

// Reads a permission set written as the build compiles it in (see desktop/config).
Result<PermissionSet> parse_permission_set(std::string_view json_text);

Permissions compiled_permissions();

}  // namespace pexil::description
