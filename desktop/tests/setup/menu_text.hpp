/*
 * Renders a menu tree as a flat list of text lines, so a test can compare a whole menu with one
 * EXPECT_EQ and the failure shows which line differs. describe starts with no indent.
 * describe_into appends one line per entry and recurses into a submenu's items with two more
 * spaces, so nesting shows only as indentation. Standard entries are named through standard_name.
 */
#pragma once
// The menu as lines of text, so tests compare the whole structure at once: a submenu as
// "Label:" followed by its entries, each "  " and the entry.

#include <string>
#include <vector>

#include "shell/menu.hpp"

namespace pexil::testing {

// The switch has no default, so the compiler can warn when an enumerator is left out. The trailing
// "?" covers values outside the listed ones.
inline std::string standard_name(shell::StandardItem which) {
  using shell::StandardItem;
  switch (which) {
    case StandardItem::kAbout:
      return "About";
    case StandardItem::kServices:
      return "Services";
    case StandardItem::kHide:
      return "Hide";
    case StandardItem::kHideOthers:
      return "Hide Others";
    case StandardItem::kShowAll:
      return "Show All";
    case StandardItem::kQuit:
      return "Quit";
    case StandardItem::kCut:
      return "Cut";
    case StandardItem::kCopy:
      return "Copy";
    case StandardItem::kPaste:
      return "Paste";
    case StandardItem::kSelectAll:
      return "Select All";
    case StandardItem::kMinimize:
      return "Minimize";
  }
  return "?";
}

// "standard About", "separator", "item close_tab \"Close Tab\" enabled CmdOrCtrl+W".
inline void describe_into(const std::vector<shell::MenuItem>& items, const std::string& indent,
                          std::vector<std::string>& out) {
  using Kind = shell::MenuItem::Kind;
  for (const auto& item : items) {
    switch (item.kind) {
      case Kind::kSubmenu:
        // " disabled" is added only for a disabled submenu, so an enabled one reads as just its
        // label, e.g. submenu "Edit".
        out.push_back(indent + "submenu \"" + item.label + "\"" +
                      (item.enabled ? "" : " disabled"));
        describe_into(item.items, indent + "  ", out);
        break;
      case Kind::kStandard:
        out.push_back(indent + "standard " + standard_name(item.standard));
        break;
      case Kind::kSeparator:
        out.push_back(indent + "separator");
        break;
      // The accelerator, with its leading space, is appended only when it is non-empty. For
      // example, check_updates ends at "enabled", while close_tab ends with " CmdOrCtrl+W".
      case Kind::kItem:
        out.push_back(indent + "item " + item.id + " \"" + item.label + "\" " +
                      (item.enabled ? "enabled" : "disabled") +
                      (item.accelerator.empty() ? "" : " " + item.accelerator));
        break;
    }
  }
}

inline std::vector<std::string> describe(const std::vector<shell::MenuItem>& items) {
  std::vector<std::string> out;
  describe_into(items, "", out);
  return out;
}

}  // namespace pexil::testing
