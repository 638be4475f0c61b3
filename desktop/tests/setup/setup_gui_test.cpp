// The set-up step in the real GTK shell: the menu bar it installs in "main" and the
// development icon as the process's default window icon.

#include <gtest/gtest.h>

#include "app/setup_step.hpp"
#include "gui_support.hpp"

namespace pexil::testing::gui {
namespace {

// The labels of the entries of a menu shell, "-" for a separator.
std::vector<std::string> labels_of(GtkWidget* menu) {
  // Labels come in the container's child order; a separator has no label of its own, so it becomes
  // "-" and keeps its position comparable with the expected list.
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    GtkMenuItem* item = GTK_MENU_ITEM(child->data);
    labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item) ? "-" : gtk_menu_item_get_label(item));
  }
  // gtk_container_get_children hands back a new list that the caller frees; the widgets in it are
  // not owned, so only the list is released.
  g_list_free(children);
  return labels;
}

// Depth-first search that returns the first menu bar found, the widget itself included; nullptr
// when the tree holds none, which the tests use to show that a window got no bar.
GtkWidget* menu_bar_in(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) {
    return widget;
  }
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    // The found check stops the walk at the first hit, so later siblings are never visited.
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
      found = menu_bar_in(GTK_WIDGET(child->data));
    }
    g_list_free(children);
  }
  return found;
}

// Measures only the first image of the process-wide default window icon list; {0, 0} stands for no
// default icon, so a before-and-after comparison still works when none was ever set.
std::pair<int, int> default_icon_size() {
  GList* icons = gtk_window_get_default_icon_list();
  std::pair<int, int> size{0, 0};
  if (icons != nullptr) {
    size = {gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)),
            gdk_pixbuf_get_height(GDK_PIXBUF(icons->data))};
  }
  g_list_free(icons);
  return size;
}

TEST(SetupStepInShell, InstallsTheMenuBarInMainAndTheDevelopmentIcon) {
  ScratchHome home;
  int checkers = 0;
  shell::Builder builder;
  shell::Handlers handlers;
  // The fixed path lacks the Pexil/bin/Pexil install form, so the step counts this as a
  // development run and applies the development icon; the checker part only counts its starts.
  handlers.setup = [&](const shell::ShellHandle& handle) {
    return app::setup_step_with(handle, {[] { return std::string("/opt/build/Pexil"); },
                                         [&](const shell::ShellHandle&) { ++checkers; }});
  };
  builder.handlers(handlers);
  run_application(std::move(builder), real_description(), [&](const shell::ShellHandle&) {
    GtkWidget* bar = menu_bar_in(GTK_WIDGET(find_window("main")));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(labels_of(bar), (std::vector<std::string>{"Pexil", "Edit", "Window"}));
    // The development icon is expected as a 256 by 256 default icon; any other size means the step
    // did not set it.
    EXPECT_EQ(default_icon_size(), (std::pair{256, 256}));
    EXPECT_EQ(checkers, 1);
  });
}

TEST(SetupStepInShell, WithoutMainTheMenuWaitsForMainAndTheCheckerStillStarts) {
  ScratchHome home;
  auto description = real_description();
  // The one configured window is not "main".
  description->config.windows.at(0).label = "notify";
  int checkers = 0;
  shell::Builder builder;
  shell::Handlers handlers;
  handlers.setup = [&](const shell::ShellHandle& handle) {
    return app::setup_step_with(handle, {[] { return std::string("/opt/Pexil/bin/Pexil"); },
                                         [&](const shell::ShellHandle&) { ++checkers; }});
  };
  builder.handlers(handlers);
  run_application(std::move(builder), description, [&](const shell::ShellHandle&) {
    EXPECT_EQ(checkers, 1);
    EXPECT_EQ(menu_bar_in(GTK_WIDGET(find_window("notify"))), nullptr);

    WebKitWebView* notify = find_web_view("notify");
    ASSERT_TRUE(wait_for_page(notify, "pexil://localhost/"));
    nlohmann::json options = {{"label", "main"}, {"width", 400}, {"height", 300}};
    // A window labelled "main" is created from the notify page; the menu given to the application
    // earlier must show up on it.
    ASSERT_EQ(
        invoke_from_page(notify, "plugin:webview|create_webview_window", {{"options", options}}),
        (nlohmann::json{{"ok", nullptr}}));
    // Window creation finishes on later main-loop turns, so the loop is spun until "main" exists
    // before its bar is looked for.
    ASSERT_TRUE(spin_until([] { return find_window("main") != nullptr; }));
    GtkWidget* bar = menu_bar_in(GTK_WIDGET(find_window("main")));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(labels_of(bar), (std::vector<std::string>{"Pexil", "Edit", "Window"}));
  });
}

TEST(DefaultIcon, DataThatIsNotAPngIsRefusedAndLeavesTheIconAsItWas) {
  ScratchHome home;
  run_application(shell::Builder{}, real_description(), [&](const shell::ShellHandle& handle) {
    auto before = default_icon_size();
    // Bytes that are not a PNG; both these and the empty span below must be refused with a
    // non-empty error text.
    const std::vector<std::uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a', 0, 1, 2, 3};
    auto refused = handle.backend().set_default_icon_png(not_png);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    EXPECT_FALSE(handle.backend().set_default_icon_png({}));
    // Neither refusal may change the default icon; only the valid development PNG afterwards sets
    // it to 256 by 256.
    EXPECT_EQ(default_icon_size(), before);
    EXPECT_TRUE(handle.backend().set_default_icon_png(description::dev_icon_png()));
    EXPECT_EQ(default_icon_size(), (std::pair{256, 256}));
  });
}

}  // namespace
}  // namespace pexil::testing::gui
