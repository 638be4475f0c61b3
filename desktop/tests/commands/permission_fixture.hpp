#pragma once
// A small permission set for tests of the router and the facility commands: a few commands
// granted to the windows "main" and "notify" for local pages, and the opener's scope.

#include <memory>

#include "description/description.hpp"

namespace pexil::testing {

inline std::shared_ptr<const description::Description> description_with_test_permissions() {
  using description::Grant;
  using description::Origin;
  description::PermissionSet set;
  const std::vector<Grant> pages = {Grant{Origin::kLocal, {"main", "notify"}}};
  for (const char* command :
       {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
        "plugin:notification|is_permission_granted", "plugin:notification|request_permission",
        "plugin:notification|notify", "plugin:notification|cancel", "plugin:opener|open_url",
        "plugin:opener|reveal_item_in_dir", "plugin:tray|new"}) {
    set.allowed[command] = pages;
  }
  set.facility_scopes["opener"] = {{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  auto description = std::make_shared<description::Description>();
  description->permissions = description::Permissions(std::move(set));
  return description;
}

}  // namespace pexil::testing
