// The application menu as a menu bar in the window "main".

#include <gtest/gtest.h>

#include "gui_support.hpp"
#include "shell/gtk/menu_bar.hpp"

namespace pexil::testing::gui {
namespace {

using shell::MenuItem;
using shell::StandardItem;

// Three submenus in bar order Pexil, Edit, Window. `updater` goes to the check_updates item as its
// third argument, and with false that entry is expected to come out insensitive. close_tab is the
// only item given an accelerator, CmdOrCtrl+W.
std::vector<MenuItem> application_menu(bool updater) {
  return {
      MenuItem::submenu("Pexil",
                        {MenuItem::standard_item(StandardItem::kAbout), MenuItem::separator(),
                         MenuItem::item("check_updates", "Check for Updates\u2026", updater),
                         MenuItem::separator(), MenuItem::standard_item(StandardItem::kServices),
                         MenuItem::separator(), MenuItem::standard_item(StandardItem::kHide),
                         MenuItem::standard_item(StandardItem::kHideOthers),
                         MenuItem::standard_item(StandardItem::kShowAll), MenuItem::separator(),
                         MenuItem::standard_item(StandardItem::kQuit)}),
      MenuItem::submenu("Edit", {MenuItem::standard_item(StandardItem::kCut),
                                 MenuItem::standard_item(StandardItem::kCopy),
                                 MenuItem::standard_item(StandardItem::kPaste),
                                 MenuItem::standard_item(StandardItem::kSelectAll)}),
      MenuItem::submenu("Window", {MenuItem::standard_item(StandardItem::kMinimize),
                                   MenuItem::item("close_tab", "Close Tab", true, "CmdOrCtrl+W")}),
  };
}

// The window's child is taken as a container and its children are scanned. The last menu bar among
// them is returned, or nullptr when there is none. The list from gtk_container_get_children
// belongs to the caller and is freed, while the widgets stay owned by the box.
GtkWidget* menu_bar_of(GtkWindow* window) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* bar = nullptr;
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_MENU_BAR(child->data)) {
      bar = GTK_WIDGET(child->data);
    }
  }
  g_list_free(children);
  return bar;
}

// "label" or "-" for a separator, of each entry of a menu shell.
std::vector<std::string> labels_of(GtkWidget* shell) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = children; child != nullptr; child = child->next) {
    GtkMenuItem* item = GTK_MENU_ITEM(child->data);
    // Labels keep their mnemonic underscores, which is why the expectations read "_About" and
    // "Cu_t".
    labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item) ? "-" : gtk_menu_item_get_label(item));
  }
  g_list_free(children);
  return labels;
}

// The returned item is not owned by the caller, and freeing the list leaves it in its shell.
// Indexes count separators like any other entry.
GtkMenuItem* entry(GtkWidget* shell, std::size_t index) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  auto* item = GTK_MENU_ITEM(g_list_nth_data(children, static_cast<guint>(index)));
  g_list_free(children);
  return item;
}

TEST(Menu, TheApplicationMenuIsABarInMainWhoseItemsReachTheMenuHandler) {
  ScratchHome home;
  std::vector<std::string> activated;
  shell::Builder builder;
  shell::Handlers handlers;
  // Every activated item id is recorded in order, so the two activations below must leave two
  // entries.
  handlers.on_menu = [&](const shell::ShellHandle&, std::string_view id) {
    activated.emplace_back(id);
  };
  handlers.setup = [](const shell::ShellHandle& handle) {
    return handle.backend().set_menu(application_menu(false));
  };
  builder.handlers(handlers);
  run_application(std::move(builder), real_description(), [&](const shell::ShellHandle&) {
    GtkWindow* main = find_window("main");
    GtkWidget* bar = menu_bar_of(main);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(labels_of(bar), (std::vector<std::string>{"Pexil", "Edit", "Window"}));
    GtkWidget* app = gtk_menu_item_get_submenu(entry(bar, 0));
    // Services, Hide Others and Show All have no Linux counterpart; no separators double up.
    EXPECT_EQ(labels_of(app), (std::vector<std::string>{"_About", "-", "Check for Updates\u2026",
                                                        "-", "_Hide", "-", "_Quit"}));
    // Index 2 is Check for Updates, after About and a separator. The menu was built with updater
    // false, so this entry must be insensitive.
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(entry(app, 2))));
    EXPECT_EQ(labels_of(gtk_menu_item_get_submenu(entry(bar, 1))),
              (std::vector<std::string>{"Cu_t", "_Copy", "_Paste", "Select _All"}));
    GtkWidget* window_menu = gtk_menu_item_get_submenu(entry(bar, 2));
    EXPECT_EQ(labels_of(window_menu), (std::vector<std::string>{"_Minimize", "Close Tab"}));

    // The item fires once through the menu widget and once through the window's accelerator groups
    // with Control+w, the key CmdOrCtrl+W maps to here. Each reaches on_menu with the same id.
    gtk_menu_item_activate(entry(window_menu, 1));
    // The accelerator, as the keyboard would give it.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(main), GDK_KEY_w, GDK_CONTROL_MASK));
    EXPECT_EQ(activated, (std::vector<std::string>{"close_tab", "close_tab"}));
    // The web view is still there, under the bar.
    EXPECT_NE(find_web_view("main"), nullptr);
  });
}

// Here the menu is built with updater true, and only the Edit submenu is used.
TEST(Menu, TheEditItemsActOnThePage) {
  ScratchHome home;
  shell::Builder builder;
  shell::Handlers handlers;
  handlers.setup = [](const shell::ShellHandle& handle) {
    return handle.backend().set_menu(application_menu(true));
  };
  builder.handlers(handlers);
  run_application(std::move(builder), real_description(), [&](const shell::ShellHandle&) {
    WebKitWebView* web_view = find_web_view("main");
    ASSERT_TRUE(wait_for_page(web_view, "pexil://localhost/"));
    // The selection is emptied first, so a non-empty selection afterwards can only come from
    // Select All.
    auto empty = run_script(web_view, R"(
      document.getSelection().removeAllRanges();
      return document.getSelection().toString();)");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
    GtkWidget* edit = gtk_menu_item_get_submenu(entry(menu_bar_of(find_window("main")), 1));
    gtk_menu_item_activate(entry(edit, 3));  // Select All
    // The selection is read again until it is non-empty or five seconds pass, since the edit
    // action is not expected to show in the page at once.
    EXPECT_TRUE(spin_until(
        [&] {
          auto selected = run_script(web_view, "return document.getSelection().toString();");
          return selected && *selected != "";
        },
        5s));
  });
}

}  // namespace
}  // namespace pexil::testing::gui
