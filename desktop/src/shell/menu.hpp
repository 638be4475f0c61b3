#pragma once
// The application menu as a shell builds it: items the application defines (an id, a label,
// an enabled flag, an optional accelerator), the shell's standard items, separators and
// submenus. Activating an item of the application calls Handlers::on_menu with its id.

#include <string>
#include <utility>
#include <vector>

namespace pexil::shell {

// The window shell's own items, with their labels, shortcuts and actions.
enum class StandardItem {
  kAbout,
  kServices,
  kHide,
  kHideOthers,
  kShowAll,
  kQuit,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kMinimize,
};

struct MenuItem {
  enum class Kind { kItem, kStandard, kSeparator, kSubmenu };

  Kind kind = Kind::kItem;
  std::string id;     // kItem
  std::string label;  // kItem, kSubmenu
  bool enabled = true;
  std::string accelerator;  // kItem: "CmdOrCtrl+W" and the like; empty for none
  StandardItem standard = StandardItem::kAbout;
  std::vector<MenuItem> items;  // kSubmenu

  static MenuItem item(std::string id, std::string label, bool enabled,
                       std::string accelerator = {}) {
    MenuItem made;
    made.id = std::move(id);
    made.label = std::move(label);
    made.enabled = enabled;
    made.accelerator = std::move(accelerator);
    return made;
  }
  static MenuItem standard_item(StandardItem which) {
    MenuItem made;
    made.kind = Kind::kStandard;
    made.standard = which;
    return made;
  }
  static MenuItem separator() {
    MenuItem made;
    made.kind = Kind::kSeparator;
    return made;
  }
  static MenuItem submenu(std::string label, std::vector<MenuItem> items) {
    MenuItem made;
    made.kind = Kind::kSubmenu;
    made.label = std::move(label);
    made.items = std::move(items);
    return made;
  }
};

}  // namespace pexil::shell
