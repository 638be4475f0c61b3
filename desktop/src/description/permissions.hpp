#pragma once
// The resolved page permission set of the window shell's facility commands.

#include <string>
#include <string_view>

namespace pexil::description {

enum class Origin { kLocal, kRemote };

class Permissions {
 public:
  // Whether a "plugin:…" command may run for a page of this origin in this window.
  bool allows(std::string_view command, Origin origin, std::string_view window_label) const;
  // Whether the URL opener's scope admits the address.
  bool opener_allows(std::string_view address) const;
};

Permissions compiled_permissions();

}  // namespace pexil::description
