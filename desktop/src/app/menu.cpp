/*
 * Builds the menu bar from shell menu items and routes activated item ids. The two
 * application-defined ids lead to an event sent to the "main" window or to an update check. Every
 * other id, including those of the standard items, is ignored.
 */
#include "app/menu.hpp"

#include <string>

#include "updater/updater.hpp"

namespace pexil::app {

using shell::MenuItem;
using shell::StandardItem;

std::vector<MenuItem> application_menu(UpdaterItem updater) {
  // Always enabled, with the accelerator CmdOrCtrl+W; its id is the one on_menu matches.
  MenuItem close_tab = MenuItem::item(std::string(kCloseTabId), "Close Tab", true, "CmdOrCtrl+W");
  // The label ends in the one ellipsis character U+2026.
  MenuItem check_updates = MenuItem::item(std::string(kCheckUpdatesId), "Check for Updates\u2026",
                                          updater == UpdaterItem::kEnabled);
  // A short alias for the static factory, so the item lists below read as standard(kind).
  auto standard = MenuItem::standard_item;
  return {
      MenuItem::submenu(
          "Pexil",
          {standard(StandardItem::kAbout), MenuItem::separator(), std::move(check_updates),
           MenuItem::separator(), standard(StandardItem::kServices), MenuItem::separator(),
           standard(StandardItem::kHide), standard(StandardItem::kHideOthers),
           standard(StandardItem::kShowAll), MenuItem::separator(), standard(StandardItem::kQuit)}),
      MenuItem::submenu("Edit",
                        {standard(StandardItem::kCut), standard(StandardItem::kCopy),
                         standard(StandardItem::kPaste), standard(StandardItem::kSelectAll)}),
      MenuItem::submenu("Window", {standard(StandardItem::kMinimize), std::move(close_tab)}),
  };
}

// The id is compared byte for byte against the two constants; an unknown id falls through both
// branches.
void on_menu(const shell::ShellHandle& handle, std::string_view item_id) {
  if (item_id == kCloseTabId) {
    // The main page takes no action of its own; nothing is closed here either.
    (void)handle.emit_to("main", kCloseTabEvent, nullptr);
  } else if (item_id == kCheckUpdatesId) {
    updater::check_now(handle);
  }
}

}  // namespace pexil::app
