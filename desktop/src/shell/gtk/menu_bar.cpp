/*
 * Turns the application's menu description into GTK widgets: build_menu_bar puts one build_item
 * per submenu into a bar, and build_item recurses through build_menu for nested submenus. Each
 * activatable item carries either its id string or its StandardItem as object data, which one
 * shared on_activate handler reads back to call the matching MenuActions callback. Entries that
 * produce no widget are skipped, and build_menu tidies the separators they leave behind.
 */
#include "shell/gtk/menu_bar.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace pexil::shell::gtk {
namespace {

// Object-data keys that tell on_activate which kind of item fired: an application id string, or a
// StandardItem stored as an integer.
constexpr const char* kItemId = "pexil-menu-id";
constexpr const char* kStandard = "pexil-menu-standard";

struct StandardEntry {
  StandardItem which;
  const char* label;  // with the mnemonic GTK shows
  const char* accelerator;
};

// The standard items that exist on Linux, with GTK's usual labels and shortcuts.
std::optional<StandardEntry> standard_entry(StandardItem which) {
  // Items with no Linux counterpart yield nothing, which makes build_item return null and the item
  // disappear from its menu.
  switch (which) {
    case StandardItem::kAbout:
      return StandardEntry{which, "_About", ""};
    case StandardItem::kHide:
      return StandardEntry{which, "_Hide", "<Primary>h"};
    case StandardItem::kQuit:
      return StandardEntry{which, "_Quit", "<Primary>q"};
    case StandardItem::kCut:
      return StandardEntry{which, "Cu_t", "<Primary>x"};
    case StandardItem::kCopy:
      return StandardEntry{which, "_Copy", "<Primary>c"};
    case StandardItem::kPaste:
      return StandardEntry{which, "_Paste", "<Primary>v"};
    case StandardItem::kSelectAll:
      return StandardEntry{which, "Select _All", "<Primary>a"};
    case StandardItem::kMinimize:
      return StandardEntry{which, "_Minimize", "<Primary>m"};
    case StandardItem::kServices:
    case StandardItem::kHideOthers:
    case StandardItem::kShowAll:
      return std::nullopt;
  }
  return std::nullopt;
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* accelerators, const std::string& text) {
  guint key = 0;
  GdkModifierType modifiers{};
  // gtk_accelerator_parse leaves key at 0 for empty or unparsable text, which is how an item
  // without a usable shortcut gets none.
  gtk_accelerator_parse(text.c_str(), &key, &modifiers);
  if (key != 0) {
    gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
  }
}

void on_activate(GtkMenuItem* item, gpointer data) {
  const auto* actions = static_cast<const MenuActions*>(data);
  // Application items carry their id; an item without one is taken as a standard item, whose enum
  // comes back from the pointer-sized integer.
  if (const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId))) {
    if (actions->item) {
      actions->item(id);
    }
  } else if (actions->standard) {
    auto which =
        static_cast<StandardItem>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kStandard)));
    actions->standard(which);
  }
}

GtkWidget* build_menu(const std::vector<MenuItem>& items, GtkAccelGroup* accelerators,
                      const MenuActions* actions);

GtkWidget* build_item(const MenuItem& entry, GtkAccelGroup* accelerators,
                      const MenuActions* actions) {
  switch (entry.kind) {
    case MenuItem::Kind::kSeparator:
      return gtk_separator_menu_item_new();
    case MenuItem::Kind::kSubmenu: {
      // Submenu headers take the label verbatim, without mnemonic parsing, and get no activate
      // handler.
      GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item),
                                build_menu(entry.items, accelerators, actions));
      return item;
    }
    case MenuItem::Kind::kStandard: {
      std::optional<StandardEntry> standard = standard_entry(entry.standard);
      if (!standard) {
        return nullptr;
      }
      GtkWidget* item = gtk_menu_item_new_with_mnemonic(standard->label);
      g_object_set_data(G_OBJECT(item), kStandard,
                        GINT_TO_POINTER(static_cast<int>(standard->which)));
      add_accelerator(item, accelerators, standard->accelerator);
      g_signal_connect(item, "activate", G_CALLBACK(on_activate),
                       const_cast<MenuActions*>(actions));
      return item;
    }
    case MenuItem::Kind::kItem: {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
      // The id is copied and freed by g_free when the item is destroyed, so the MenuItem need not
      // outlive the widget.
      g_object_set_data_full(G_OBJECT(item), kItemId, g_strdup(entry.id.c_str()), g_free);
      gtk_widget_set_sensitive(item, entry.enabled);
      add_accelerator(item, accelerators, gtk_accelerator(entry.accelerator));
      g_signal_connect(item, "activate", G_CALLBACK(on_activate),
                       const_cast<MenuActions*>(actions));
      return item;
    }
  }
  return nullptr;
}

GtkWidget* build_menu(const std::vector<MenuItem>& items, GtkAccelGroup* accelerators,
                      const MenuActions* actions) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  // Items left out can leave separators next to each other or at an end; those go too.
  bool last_was_separator = true;
  GtkWidget* pending_separator = nullptr;
  for (const MenuItem& entry : items) {
    GtkWidget* item = build_item(entry, accelerators, actions);
    if (item == nullptr) {
      continue;
    }
    if (entry.kind == MenuItem::Kind::kSeparator) {
      if (last_was_separator) {
        // The new separator is still floating; sinking and then releasing it destroys a widget
        // that was never added.
        g_object_ref_sink(item);
        g_object_unref(item);
      } else {
        pending_separator = item;
        last_was_separator = true;
      }
      continue;
    }
    if (pending_separator != nullptr) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), pending_separator);
      pending_separator = nullptr;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    last_was_separator = false;
  }
  // A separator still pending at the end would close the menu, so it is destroyed the same way.
  if (pending_separator != nullptr) {
    g_object_ref_sink(pending_separator);
    g_object_unref(pending_separator);
  }
  return menu;
}

}  // namespace

// Splits on '+' but searches from index 1, so a leading '+' is a key: 'Ctrl++' gives part 'Ctrl'
// and then key '+', producing '<Control>+'. Every part but the last must be a known modifier,
// matched case-insensitively.
std::string gtk_accelerator(std::string_view accelerator) {
  if (accelerator.empty()) {
    return {};
  }
  std::string modifiers;
  std::string key;
  while (!accelerator.empty()) {
    std::size_t plus = accelerator.find('+', 1);
    bool last = plus == std::string_view::npos;
    std::string part(accelerator.substr(0, plus));
    accelerator.remove_prefix(last ? accelerator.size() : plus + 1);
    std::string lower = part;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!last) {
      if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "cmd" ||
          lower == "command" || lower == "super") {
        modifiers += "<Primary>";
      } else if (lower == "ctrl" || lower == "control") {
        modifiers += "<Control>";
      } else if (lower == "shift") {
        modifiers += "<Shift>";
      } else if (lower == "alt" || lower == "option") {
        modifiers += "<Alt>";
      } else {
        return {};
      }
    } else {
      // A single-character key is lowercased ('W' becomes 'w'); longer names such as 'F5' keep the
      // case they were written in.
      key = lower.size() == 1 ? lower : part;
    }
  }
  // A trailing '+' ('Ctrl+') leaves an empty last part, so the whole accelerator is rejected.
  if (key.empty()) {
    return {};
  }
  return modifiers + key;
}

GtkWidget* build_menu_bar(const std::vector<MenuItem>& submenus, GtkAccelGroup* accelerators,
                          const MenuActions* actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuItem& submenu : submenus) {
    if (GtkWidget* item = build_item(submenu, accelerators, actions)) {
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    }
  }
  return bar;
}

}  // namespace pexil::shell::gtk
