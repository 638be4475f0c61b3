// The notification window end to end under a private X server with openbox, a window manager
// that follows the EWMH focus rules: the main page's showInNotifyWindow creates "notify" and
// has the real command convert it; the panel sits in the top-right corner of the work area,
// floats above "main", and a click into it reaches its page while "main" keeps the focus.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.hpp"
#include "commands/default_operations.hpp"
#include "commands/dispatcher.hpp"
#include "gui_support.hpp"
#include "shell/application.hpp"

// Last: X11's macros (None, Window) would clash with the names above.
#include <gdk/gdkx.h>

namespace pexil::testing::gui {
namespace {

using Json = nlohmann::json;

std::string read_source(const std::string& relative) {
  std::ifstream in(std::filesystem::path(PEXIL_SOURCE_DIR) / relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The alert modules and the notify page from the sources, with a main page that exposes
// showInNotifyWindow and records what reaches it.
std::map<std::string, std::string> pages() {
  std::map<std::string, std::string> files = {
      {"/index.html",
       "<!doctype html><meta charset=utf-8><title>main</title>"
       "<script type=\"module\" src=\"/main-test.js\"></script>"},
      {"/main-test.js",
       "import { createNotifyWindow } from '/alerts/notify-window.js';\n"
       "import { listen } from '/shell/event.js';\n"
       "window.opened = [];\n"
       "window.fallen = [];\n"
       "window.showInNotifyWindow = createNotifyWindow({ fallback: (a) => window.fallen.push(a) "
       "});\n"
       "listen('notify-open', ({ payload }) => window.opened.push(payload)).then(() => {\n"
       "  document.body.dataset.ready = 'yes';\n"
       "});\n"},
      {"/notify.html",
       "<!doctype html><meta charset=utf-8><title>notify</title>"
       "<script type=\"module\" src=\"/notify-start.js\"></script>"},
      {"/notify-start.js",
       "import { startNotifyPage } from '/notify/page.js';\nstartNotifyPage();\n"},
  };
  for (const char* path :
       {"alerts/notify-window.js", "alerts/stack.js", "notify/page.js", "notify/address.js"}) {
    files["/" + std::string(path)] = read_source(std::string("web/src/") + path);
  }
  return files;
}

// A helper program (the window manager) is asked to end with SIGTERM when the test is done.
ChildOptions ended_gently() {
  ChildOptions options;
  options.stop_signal = SIGTERM;
  return options;
}

// Whether `upper` is stacked above `lower` in the window manager's stacking order.
bool stacked_above(GtkWindow* upper, GtkWindow* lower) {
  GList* stack = gdk_screen_get_window_stack(gdk_screen_get_default());
  int upper_at = -1;
  int lower_at = -1;
  int index = 0;
  for (GList* item = stack; item != nullptr; item = item->next, ++index) {
    auto* window = GDK_WINDOW(item->data);
    if (window == gtk_widget_get_window(GTK_WIDGET(upper))) {
      upper_at = index;
    }
    if (window == gtk_widget_get_window(GTK_WIDGET(lower))) {
      lower_at = index;
    }
  }
  g_list_free_full(stack, g_object_unref);
  return upper_at > lower_at && lower_at >= 0;
}

// The X server's input focus is inside this window (or is the window itself).
bool has_input_focus(GtkWindow* window) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  Window target = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
  while (focus != 0 && focus != PointerRoot) {
    if (focus == target) {
      return true;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) {
      return false;
    }
    if (children != nullptr) {
      XFree(children);
    }
    focus = parent == root ? 0 : parent;
  }
  return false;
}

TEST(NotifyPanel, AppearsInTheCornerFloatsAboveMainAndTakesAClickWithoutTheFocus) {
  ScratchHome home;
  ChildProcess window_manager({"openbox", "--sm-disable"}, ended_gently());
  ASSERT_TRUE(window_manager.started());

  shell::Builder builder;
  builder.facility({shell::Facility::kPanel, {}, {}});
  commands::Dispatcher dispatcher(commands::default_operations());
  shell::Handlers handlers;
  handlers.dispatcher = dispatcher.as_app_dispatcher();
  builder.handlers(std::move(handlers));

  run_application(
      std::move(builder), description_with_pages(pages()), [&](const shell::ShellHandle& handle) {
        GdkScreen* screen = gdk_screen_get_default();
        ASSERT_TRUE(spin_until([&] {
          return std::string(gdk_x11_screen_get_window_manager_name(screen)) == "Openbox";
        }));
        WebKitWebView* main_view = find_web_view("main");
        ASSERT_NE(main_view, nullptr);
        ASSERT_TRUE(wait_for_page(main_view, "pexil://localhost/index.html"));
        ASSERT_TRUE(run_script(main_view,
                               "while (document.body.dataset.ready !== 'yes') {"
                               "  await new Promise((r) => setTimeout(r, 20)); }"
                               "return true;"));
        GtkWindow* main = find_window("main");
        gtk_window_present(main);
        ASSERT_TRUE(
            spin_until([&] { return gtk_window_is_active(main) && has_input_focus(main); }));

        Json alert = {{"id", "e1"},   {"channel", "general"}, {"nick", "ann"},
                      {"text", "hi"}, {"is_dm", false},       {"event", "mention"}};
        auto shown = run_script(main_view, "await window.showInNotifyWindow(" + alert.dump() +
                                               "); return window.fallen.length;");
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_EQ(*shown, Json(0));

        GtkWindow* notify = find_window("notify");
        ASSERT_NE(notify, nullptr);
        ASSERT_NE(handle.backend().panel_facility(), nullptr);
        EXPECT_NE(handle.backend().panel_facility()->panel("notify"), nullptr);

        // 380 by 160, 16 pixels in from the top and right of the work area.
        GdkRectangle area{};
        gdk_monitor_get_workarea(
            gdk_display_get_monitor_at_window(gdk_display_get_default(),
                                              gtk_widget_get_window(GTK_WIDGET(main))),
            &area);
        GdkRectangle frame{};
        ASSERT_TRUE(spin_until([&] {
          gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(notify)), &frame);
          return gtk_widget_get_mapped(GTK_WIDGET(notify)) &&
                 frame.x == area.x + area.width - 16 - 380 && frame.y == area.y + 16;
        })) << "at "
            << frame.x << "," << frame.y << " in " << area.x << "," << area.y << " " << area.width
            << "x" << area.height;
        ASSERT_TRUE(spin_until([&] {
          gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(notify)), &frame);
          return frame.width == 380 && frame.height == 160;
        })) << frame.width
            << "x" << frame.height;

        // Floats above "main", also once "main" is raised.
        gtk_window_present(main);
        ASSERT_TRUE(spin_until([&] {
          GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(notify)));
          return (state & GDK_WINDOW_STATE_ABOVE) != 0 && stacked_above(notify, main);
        }));
        EXPECT_TRUE(spin_until([&] { return !gtk_window_get_accept_focus(notify); }));

        // The page in the panel shows the alert; a click on it reaches the page at once and the
        // focus stays with "main".
        WebKitWebView* notify_view = find_web_view("notify");
        ASSERT_TRUE(wait_for_page(notify_view, "pexil://localhost/notify.html#a="));
        auto nick = run_script(notify_view,
                               "while (document.documentElement.dataset.ready !== 'yes') {"
                               "  await new Promise((r) => setTimeout(r, 20)); }"
                               "return document.querySelector('.alert-nick').textContent;");
        ASSERT_TRUE(nick) << nick.error();
        EXPECT_EQ(*nick, Json("ann"));
        ASSERT_TRUE(
            spin_until([&] { return gtk_window_is_active(main) && has_input_focus(main); }));
        std::string x = std::to_string(frame.x + frame.width / 2);
        std::string y = std::to_string(frame.y + frame.height / 2);
        ASSERT_EQ(run_to_end({"xdotool", "mousemove", "--sync", x, y, "click", "1"}), 0);
        ASSERT_TRUE(spin_until([&] {
          auto opened = run_script(main_view, "return window.opened;", 5s);
          return opened && opened->size() == 1;
        }));
        auto opened = run_script(main_view, "return window.opened[0];");
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, alert);
        EXPECT_TRUE(gtk_window_is_active(main));
        EXPECT_TRUE(has_input_focus(main));
        EXPECT_FALSE(gtk_window_is_active(notify));
      });
}

}  // namespace
}  // namespace pexil::testing::gui
