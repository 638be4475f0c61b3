// The window "main" as the configuration declares it, the embedded index page in it, the
// set-up step and the run events.

#include <cairo.h>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "base/panic.hpp"
#include "gui_support.hpp"
#include "shell/window_state.hpp"

namespace pexil::testing::gui {
namespace {

using shell::Builder;
using shell::RunEvent;
using shell::ShellHandle;

// Filled by the snapshot callback. `done` stops the wait, and `surface` stays null when the
// snapshot failed.
struct Snapshot {
  bool done = false;
  cairo_surface_t* surface = nullptr;
};

// Spins the main context until the callback has run, then hands back a surface the caller must
// destroy. The result is null on failure or when the wait's limit passes first.
cairo_surface_t* snapshot(WebKitWebView* web_view) {
  Snapshot shot;
  webkit_web_view_get_snapshot(
      web_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Snapshot*>(data);
        out->surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        out->done = true;
      },
      &shot);
  spin_until([&] { return shot.done; });
  return shot.surface;
}

// How many different pixel values the image holds: one for a blank image.
std::size_t distinct_pixels(cairo_surface_t* surface) {
  // Pending drawing must be flushed before the raw bytes are read.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  std::set<std::uint32_t> seen;
  // Counting stops at 16 values, which is enough to tell a blank image from a drawn one without
  // walking every pixel of a large snapshot. The result is therefore at most 16.
  for (int y = 0; y < height && seen.size() < 16; ++y) {
    // Rows are `stride` bytes apart, which can exceed width × 4, so each row start is computed
    // from the stride. Each pixel is read as one 32-bit word.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width && seen.size() < 16; ++x) {
      seen.insert(row[x]);
    }
  }
  return seen.size();
}

TEST(MainWindow, OpensAtItsConfiguredSizeShowingTheEmbeddedIndexPage) {
  ScratchHome home;
  run_application(Builder{}, real_description(), [&](const ShellHandle&) {
    WebKitWebView* web_view = find_web_view("main");
    ASSERT_NE(web_view, nullptr);
    ASSERT_TRUE(wait_for_page(web_view, "pexil://localhost/index.html"));

    GtkWindow* window = find_window("main");
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    // The 1200 × 800 size is the one the real description configures for "main".
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 800);
    EXPECT_STREQ(gtk_window_get_title(window), "");
    EXPECT_TRUE(gtk_window_get_decorated(window));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
    GdkRGBA background{};
    webkit_web_view_get_background_color(web_view, &background);
    // An alpha of 0 means the web view paints no background of its own.
    EXPECT_EQ(background.alpha, 0.0);
    // The description's 32 x 32 icon is every window's default icon.
    GList* icons = gtk_window_get_default_icon_list();
    ASSERT_EQ(g_list_length(icons), 1u);
    EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(GDK_PIXBUF(icons->data)), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(GDK_PIXBUF(icons->data)));
    g_list_free(icons);

    // The page ran its module script, loaded from the asset scheme under its policy.
    auto loaded = run_script(web_view, "return document.readyState;");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, "complete");

    cairo_surface_t* image = nullptr;
    // Retries until a snapshot holds more than one pixel value, that is, until the page has
    // painted. Each try destroys the previous image first, so only the last one is left for the
    // PNG and the final destroy.
    ASSERT_TRUE(spin_until([&] {
      if (image != nullptr) {
        cairo_surface_destroy(image);
      }
      image = snapshot(web_view);
      return image != nullptr && distinct_pixels(image) > 1;
    }));
    std::filesystem::path artifact =
        std::filesystem::path(PEXIL_TEST_ARTIFACT_DIR) / "main-window.png";
    EXPECT_EQ(cairo_surface_write_to_png(image, artifact.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(image);
  });
}

TEST(MainWindow, TheUserCannotMakeItSmallerThanTheMinimum) {
  ScratchHome home;
  run_application(Builder{}, real_description(), [&](const ShellHandle&) {
    GtkWindow* window = find_window("main");
    ASSERT_NE(window, nullptr);
    // 300 × 200 lies below the minimum. The wait (up to 3 s for the width to move off 1200) is not
    // asserted, because the window manager may refuse the resize. Only the final size counts,
    // which must not fall below 820 × 560.
    gtk_window_resize(window, 300, 200);
    int width = 0;
    int height = 0;
    spin_until(
        [&] {
          gtk_window_get_size(window, &width, &height);
          return width != 1200;
        },
        3s);
    gtk_window_get_size(window, &width, &height);
    EXPECT_GE(width, 820);
    EXPECT_GE(height, 560);
  });
}

TEST(MainWindow, IsRestoredFromTheWindowStateStore) {
  ScratchHome home;
  auto description = real_description();
  // The state file is written before the application starts, with "main" at 900 × 640 rather than
  // its configured 1200 × 800. The builder switches on the window-state facility, and the test
  // then expects that size to come back.
  shell::WindowStateStore store(shell::default_window_state_file(description->config.identifier),
                                {"notify"});
  ASSERT_TRUE(store.save({{"main", shell::WindowState{900, 640, 40, 30, true, true, false}}}));
  Builder builder;
  builder.facility({shell::Facility::kWindowState, "", {}});
  run_application(std::move(builder), description, [&](const ShellHandle&) {
    GtkWindow* window = find_window("main");
    ASSERT_NE(window, nullptr);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 640);
  });
}

// "notify" and "other" are opened from the page, and "main" is moved to (10, 20) before the save.
// After the run, a fresh store reads the file: "main" has its size and new position, "other" is
// present, and "notify" is absent.
TEST(WindowState, SavingCoversEveryWindowButTheNotificationWindow) {
  ScratchHome home;
  auto description = real_description();
  Builder builder;
  builder.facility({shell::Facility::kWindowState, "", {}});
  run_application(std::move(builder), description, [&](const ShellHandle& handle) {
    WebKitWebView* main = find_web_view("main");
    ASSERT_TRUE(wait_for_page(main, "pexil://localhost/"));
    for (std::string label : {"notify", "other"}) {
      nlohmann::json options = {{"label", label}, {"width", 300}, {"height", 200}};
      EXPECT_EQ(
          invoke_from_page(main, "plugin:webview|create_webview_window", {{"options", options}}),
          (nlohmann::json{{"ok", nullptr}}));
    }
    gtk_window_move(find_window("main"), 10, 20);
    // Waits up to 3 s for the move to show. The position is only judged afterwards, through the
    // saved state.
    spin_until(
        [&] {
          int x = 0;
          int y = 0;
          gtk_window_get_position(find_window("main"), &x, &y);
          return x == 10 && y == 20;
        },
        3s);
    ASSERT_TRUE(handle.backend().save_window_state());
  });
  // Made after the run has ended, this store sees only what the save wrote to disk.
  shell::WindowStateStore store(shell::default_window_state_file(description->config.identifier),
                                {});
  auto main = store.restore("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->width, 1200);
  EXPECT_EQ(main->height, 800);
  EXPECT_EQ(main->x, 10);
  EXPECT_EQ(main->y, 20);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->decorated);
  EXPECT_FALSE(main->fullscreen);
  EXPECT_TRUE(store.restore("other"));
  EXPECT_FALSE(store.restore("notify"));
}

TEST(WindowState, AWindowClosedBeforeTheSaveIsStillSaved) {
  ScratchHome home;
  auto description = real_description();
  Builder builder;
  builder.facility({shell::Facility::kWindowState, "", {}});
  shell::Handlers handlers;
  // As the application does: closing "main" asks to exit, and the exit saves.
  handlers.on_window_event = [](const ShellHandle& handle, const shell::WindowEvent& event) {
    // Mirrors the application: a close request on "main" asks to exit with code 0, and that exit
    // request triggers the save below, after the window is already gone.
    if (event.kind == shell::WindowEvent::Kind::kCloseRequested && event.label == "main") {
      handle.exit(0);
    }
  };
  builder.handlers(handlers);
  auto app = shell::build_gtk_application(std::move(builder), description);
  ASSERT_TRUE(app) << app.error();
  // Starts as a failure, so the assertion fails if the code-0 exit request never arrives.
  Result<void> saved = fail(std::string("not saved"));
  app.value()->run([&](const ShellHandle& handle, const RunEvent& event) {
    if (event.kind == RunEvent::Kind::kReady) {
      GdkEvent* del = gdk_event_new(GDK_DELETE);
      // The window gets an extra reference because freeing the event drops the one the event
      // holds.
      del->any.window =
          GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(find_window("main")))));
      gtk_main_do_event(del);
      gdk_event_free(del);
    } else if (event.kind == RunEvent::Kind::kExitRequested && event.exit_code == 0) {
      saved = handle.backend().save_window_state();
    }
  });
  ASSERT_TRUE(saved) << saved.error();
  shell::WindowStateStore store(shell::default_window_state_file(description->config.identifier),
                                {});
  auto main = store.restore("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->width, 1200);
  EXPECT_EQ(main->height, 800);
  EXPECT_TRUE(main->visible);
}

// How light a colour is, 0 (black) to 1 (white).
double lightness(const GdkRGBA& color) {
  // The Rec. 709 weights, so white (1, 1, 1) gives 1 and pure green gives 0.7152.
  return 0.2126 * color.red + 0.7152 * color.green + 0.0722 * color.blue;
}

// The colour property (CSS name) of a widget as its style gives it now.
double style_lightness(GtkWidget* widget, const char* property) {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  GdkRGBA* color = nullptr;
  // The colour comes back as a new GdkRGBA owned by the caller. A missing colour gives -1, which
  // fails both the "< 0.5" and "> 0.5" checks.
  gtk_style_context_get(context, gtk_style_context_get_state(context), property, &color, nullptr);
  double value = color != nullptr ? lightness(*color) : -1;
  gdk_rgba_free(color);
  return value;
}

// The lightness of the pixel in the middle of what the web view shows.
double page_lightness(WebKitWebView* web_view) {
  cairo_surface_t* image = snapshot(web_view);
  if (image == nullptr) {
    return -1;
  }
  cairo_surface_flush(image);
  // The middle pixel, 4 bytes per ARGB32 pixel along the row.
  int x = cairo_image_surface_get_width(image) / 2;
  int y = cairo_image_surface_get_height(image) / 2;
  const unsigned char* pixel =
      cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image) + x * 4;
  // ARGB32 in native byte order: blue, green, red on little-endian machines.
  GdkRGBA color{pixel[2] / 255.0, pixel[1] / 255.0, pixel[0] / 255.0, 1};
  cairo_surface_destroy(image);
  return lightness(color);
}

std::string color_scheme(WebKitWebView* web_view) {
  auto scheme =
      run_script(web_view, "return getComputedStyle(document.documentElement).colorScheme;");
  // Returns "?" when the script fails or gives no string, so a comparison with "dark" or "normal"
  // fails instead of throwing.
  return scheme && scheme->is_string() ? scheme->get<std::string>() : std::string("?");
}

bool screen_prefers_dark() {
  gboolean dark = FALSE;
  // This setting is shared by the whole screen. The dark-theme test expects it to stay false.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

TEST(SetupStep, RunsOnceWithTheWindowsInPlaceAndCanForceTheDarkTheme) {
  ScratchHome home;
  int setups = 0;
  Builder builder;
  shell::Handlers handlers;
  // Setup runs before the test body, with "main" already made. Its Result is handed back from
  // setup, so a failure here would end the start with a panic.
  handlers.setup = [&](const ShellHandle& handle) -> Result<void> {
    ++setups;
    EXPECT_TRUE(handle.has_window("main"));
    return handle.backend().set_dark_theme("main");
  };
  builder.handlers(handlers);
  run_application(std::move(builder), real_description(), [&](const ShellHandle&) {
    WebKitWebView* web_view = find_web_view("main");
    ASSERT_TRUE(wait_for_page(web_view, "pexil://localhost/"));
    EXPECT_EQ(color_scheme(web_view), "dark");
    EXPECT_LT(style_lightness(GTK_WIDGET(find_window("main")), "background-color"), 0.5);
  });
  // Checked after the run, so the count covers the application's whole lifetime.
  EXPECT_EQ(setups, 1);
}

// A page with no colours of its own, shown in "main" and in a second window: only "main"
// turns dark, its page as well as its widgets; the screen's preference stays as it was.
TEST(DarkTheme, ReachesTheWidgetsAndThePageOfThatWindowOnly) {
  ScratchHome home;
  // The page has no colours of its own, so whatever it shows comes from the theme alone.
  auto description = description_with_pages(
      {{"/index.html",
        "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body>"
        "</html>"}});
  Builder builder;
  shell::Handlers handlers;
  // A menu is set so that "main" has a menu bar whose colours can be checked.
  handlers.setup = [](const ShellHandle& handle) {
    return handle.backend().set_menu(
        {shell::MenuItem::submenu("Edit", {shell::MenuItem::item("x", "Item", true)})});
  };
  builder.handlers(handlers);
  run_application(std::move(builder), description, [&](const ShellHandle& handle) {
    WebKitWebView* main = find_web_view("main");
    ASSERT_TRUE(wait_for_page(main, "pexil://localhost/"));
    nlohmann::json options = {{"label", "notify"}, {"width", 400}, {"height", 300}};
    ASSERT_EQ(
        invoke_from_page(main, "plugin:webview|create_webview_window", {{"options", options}}),
        (nlohmann::json{{"ok", nullptr}}));
    ASSERT_TRUE(spin_until([] { return find_web_view("notify") != nullptr; }));
    WebKitWebView* notify = find_web_view("notify");
    ASSERT_TRUE(wait_for_page(notify, "pexil://localhost/"));

    // The theme is switched after both pages have loaded, so it has to reach a page that is
    // already running.
    ASSERT_TRUE(handle.backend().set_dark_theme("main"));

    EXPECT_TRUE(spin_until([&] { return color_scheme(main) == "dark"; }, 10s));
    EXPECT_EQ(color_scheme(notify), "normal");
    double main_page = -1;
    // The value is assigned inside the lambda so the failure message shows the last measurement.
    EXPECT_TRUE(spin_until([&] { return (main_page = page_lightness(main)) < 0.5; }, 10s))
        << main_page;
    EXPECT_GT(page_lightness(notify), 0.5);

    EXPECT_LT(style_lightness(GTK_WIDGET(find_window("main")), "background-color"), 0.5);
    EXPECT_GT(style_lightness(GTK_WIDGET(find_window("notify")), "background-color"), 0.5);
    // The menu bar's entries and the items of its menus show light text on dark.
    GtkWidget* bar = gtk_widget_get_parent(GTK_WIDGET(main));
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
    GtkWidget* edit = nullptr;
    for (GList* child = children; child != nullptr; child = child->next) {
      if (GTK_IS_MENU_BAR(child->data)) {
        GList* entries = gtk_container_get_children(GTK_CONTAINER(child->data));
        edit = entries != nullptr ? GTK_WIDGET(entries->data) : nullptr;
        g_list_free(entries);
      }
    }
    g_list_free(children);
    ASSERT_NE(edit, nullptr);
    // The text lives in the label child of the menu item. A lightness above 0.5 means light text.
    EXPECT_GT(style_lightness(gtk_bin_get_child(GTK_BIN(edit)), "color"), 0.5);
    GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(edit));
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    ASSERT_NE(items, nullptr);
    EXPECT_GT(style_lightness(gtk_bin_get_child(GTK_BIN(items->data)), "color"), 0.5);
    g_list_free(items);

    // The dark theme is per window, so the screen-wide preference is left untouched.
    EXPECT_FALSE(screen_prefers_dark());
  });
}

TEST(SetupStep, AnErrorEndsTheStartWithAPanic) {
  ScratchHome home;
  Builder builder;
  shell::Handlers handlers;
  handlers.setup = [](const ShellHandle&) -> Result<void> { return fail("no menu"); };
  builder.handlers(handlers);
  auto app = shell::build_gtk_application(std::move(builder), real_description());
  ASSERT_TRUE(app) << app.error();
  std::optional<std::string> message;
  // The hook records the panic's text, and the previous hook is put back once `run` has thrown
  // PanicUnwind.
  auto previous = set_panic_hook([&](const PanicInfo& info) { message = info.message_text(); });
  EXPECT_THROW(app.value()->run([](const ShellHandle&, const RunEvent&) {}), PanicUnwind);
  set_panic_hook(previous);
  // The setup error text comes after the "Failed to setup app: " prefix.
  EXPECT_EQ(message, "Failed to setup app: no menu");
}

TEST(RunEvents, ExitRequestsReachTheHandlerAndEndTheLoopWhenItReturns) {
  ScratchHome home;
  // Both exit(3) and restart() must give exactly ready, exit requested and exit. A restart reports
  // kRestartExitCode, and the loop ends once the handler returns from the exit request.
  for (bool restart : {false, true}) {
    auto app = shell::build_gtk_application(Builder{}, real_description());
    ASSERT_TRUE(app) << app.error();
    std::vector<RunEvent> events;
    app.value()->run([&](const ShellHandle& handle, const RunEvent& event) {
      events.push_back(event);
      if (event.kind == RunEvent::Kind::kReady) {
        restart ? handle.restart() : handle.exit(3);
      }
    });
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, RunEvent::Kind::kReady);
    EXPECT_EQ(events[1].kind, RunEvent::Kind::kExitRequested);
    EXPECT_EQ(events[1].exit_code, restart ? shell::kRestartExitCode : 3);
    EXPECT_EQ(events[2].kind, RunEvent::Kind::kExit);
  }
}

TEST(WindowEvents, ClosingAWindowIsReportedAndNotPrevented) {
  ScratchHome home;
  std::vector<std::string> closed;
  Builder builder;
  shell::Handlers handlers;
  handlers.on_window_event = [&](const ShellHandle&, const shell::WindowEvent& event) {
    if (event.kind == shell::WindowEvent::Kind::kCloseRequested) {
      closed.push_back(event.label);
    }
  };
  builder.handlers(handlers);
  std::vector<RunEvent> events;
  auto app = shell::build_gtk_application(std::move(builder), real_description());
  ASSERT_TRUE(app) << app.error();
  app.value()->run([&](const ShellHandle& handle, const RunEvent& event) {
    events.push_back(event);
    if (event.kind == RunEvent::Kind::kReady) {
      GtkWindow* window = find_window("main");
      ASSERT_NE(window, nullptr);
      // What the window manager's close button sends.
      GdkEvent* del = gdk_event_new(GDK_DELETE);
      del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
      gtk_main_do_event(del);
      gdk_event_free(del);
      EXPECT_FALSE(handle.has_window("main"));
    }
  });
  EXPECT_EQ(closed, std::vector<std::string>{"main"});
  // With no window left the shell asks to exit by itself, with no code.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1].kind, RunEvent::Kind::kExitRequested);
  EXPECT_EQ(events[1].exit_code, std::nullopt);
}

}  // namespace
}  // namespace pexil::testing::gui
