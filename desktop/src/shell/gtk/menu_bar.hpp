#pragma once
// The application menu as a GTK menu bar in the window "main" (Linux has no global menu):
// the application's items with their ids and accelerators (Ctrl where macOS has Command),
// and the standard items that exist here. Services, Hide Others and Show All have no
// counterpart on Linux and are left out.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "shell/menu.hpp"

namespace pexil::shell::gtk {

struct MenuActions {
  std::function<void(std::string_view id)> item;     // an item of the application
  std::function<void(StandardItem which)> standard;  // a standard item
};

// GTK's form of an accelerator ("CmdOrCtrl+Shift+W" -> "<Primary><Shift>w"); empty when a
// part is not understood.
std::string gtk_accelerator(std::string_view accelerator);

// Builds the bar. Accelerators go into `accelerators`; activations call `actions`, which
// must outlive the bar.
GtkWidget* build_menu_bar(const std::vector<MenuItem>& submenus, GtkAccelGroup* accelerators,
                          const MenuActions* actions);

}  // namespace pexil::shell::gtk
