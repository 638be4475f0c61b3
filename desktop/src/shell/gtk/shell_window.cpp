/*
 * Builds and runs one shell window: the constructor creates a GTK toplevel and a web view with its
 * own user-content manager carrying the bridge script, applies the options or restored state,
 * binds GTK and WebKit signals to static handlers that get the ShellWindow as user data, packs the
 * view into a vertical box and starts the load. The handlers keep the cached fullscreen,
 * minimized, destroyed and committed-address state and pass close, destroy, commit and navigation
 * events to the owner's callbacks. set_dark_theme and set_menu_bar share dark_style_, so a bar
 * installed after the window went dark is styled too. The destructor unbinds every handler before
 * it destroys the window.
 */
#include "shell/gtk/shell_window.hpp"

#include <cmath>

#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/link_click.hpp"

namespace pexil::shell::gtk {
namespace {

// Halves round away from zero: 799.5 gives 800, and -0.5 gives -1.
int pixels(double logical) {
  return static_cast<int>(std::lround(logical));
}

// The bridge goes only into top-level documents of the asset scheme: pages loaded from
// anywhere else, and every frame, never see it.
void add_bridge(WebKitUserContentManager* content, std::string_view label) {
  std::string source = bridge_script_for(label);
  // WebKit takes a null-terminated list of URL patterns; with top-frame injection, the script runs
  // at document start only in main documents whose address matches one.
  const gchar* const allowed[] = {"pexil://*/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds its own reference, so dropping ours does not remove the script.
  webkit_user_script_unref(script);
}

void make_transparent(GtkWidget* window, WebKitWebView* web_view) {
  // A screen with no RGBA visual leaves the window on its default visual; only the page background
  // is then cleared.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
  }
  // GTK then paints no theme background under the web view, so transparent parts of the page stay
  // see-through.
  gtk_widget_set_app_paintable(window, TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(web_view, &clear);
}

// Just above the screen's theme, which GTK loads at the settings' priority; below the
// application's and the user's own styles.
constexpr guint kDarkStylePriority = GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1;

// The pages' part of the dark theme: their default colours, form controls and scroll bars.
// WebKitGTK takes the prefers-color-scheme of every page from the screen's settings only, so
// that cannot be set for one window.
constexpr const char* kDarkPageStyle = ":root { color-scheme: dark; }";

// A style provider added to a widget's style context reaches that widget only, so the whole
// tree gets it: children, internal children, and each submenu with its popup window.
void add_style(GtkWidget* widget, gpointer style) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                 static_cast<GtkStyleProvider*>(style), kDarkStylePriority);
  if (GTK_IS_MENU_ITEM(widget)) {
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      // A submenu sits in its own popup toplevel, outside the item's children, so that popup is
      // styled as a tree of its own.
      add_style(gtk_widget_get_toplevel(submenu), style);
    }
  }
  if (GTK_IS_CONTAINER(widget)) {
    // forall, unlike foreach, also reaches internal children.
    gtk_container_forall(GTK_CONTAINER(widget), add_style, style);
  }
}

}  // namespace

ShellWindow::ShellWindow(WebKitWebContext* context, const WindowOptions& options,
                         const std::optional<WindowState>& restored, WindowCallbacks callbacks)
    : label_(options.label), callbacks_(std::move(callbacks)) {
  // GTK keeps its own reference of a toplevel until it is destroyed; this one keeps the
  // pointer valid until the ShellWindow goes.
  window_ = retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));

  // adopt takes over the reference the constructor returns; the local one is released when the
  // constructor ends.
  GObjectPtr<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
  // Added before load_uri below, so the first document already gets the bridge.
  add_bridge(content.get(), label_);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content.get(), nullptr));
  // ref_sink turns the widget's floating reference into the strong one web_view_ keeps; the box
  // takes another when the view is packed.
  web_view_ = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

  WebKitSettings* settings = webkit_web_view_get_settings(web_view_.get());
  // The pages use WebRTC data channels and microphone capture, both off by default here.
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);

  // Before the window is shown below, so geometry hints, decorations and focus-on-map are in place
  // at its first map.
  apply(options, restored);

  // `this` is the user data of each handler, which lets the destructor unbind them all by that
  // data.
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(web_view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);

  // A box, so that a menu bar can go above the web view.
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed at the end with expand and fill, the view takes all space left; set_menu_bar's
  // pack_start puts the bar above it.
  gtk_box_pack_end(GTK_BOX(box_), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_.get()), box_);
  gtk_widget_show(view);
  gtk_widget_show(box_);
  webkit_web_view_load_uri(web_view_.get(), options.url.c_str());

  // A restored state decides visibility over the options.
  bool visible = restored ? restored->visible : options.visible;
  if (visible) {
    gtk_widget_show(GTK_WIDGET(window_.get()));
  }
}

ShellWindow::~ShellWindow() {
  // Unbound first, so the destroy below does not run on_destroy and the owner's destroyed callback
  // does not fire from its own teardown.
  g_signal_handlers_disconnect_by_data(web_view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  // Set by on_destroy when GTK already destroyed the window, for instance after a close.
  if (!destroyed_) {
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
  }
}

void ShellWindow::apply(const WindowOptions& options, const std::optional<WindowState>& restored) {
  GtkWindow* window = window_.get();
  gtk_window_set_title(window, options.title.c_str());
  // The role carries the label to the window system (session management, tests).
  gtk_window_set_role(window, label_.c_str());

  GdkGeometry hints{};
  int hint_mask = 0;
  // One bound present sets both fields, the missing one as 0: a min_width of 300 alone gives a
  // minimum of 300 by 0.
  if (options.min_width || options.min_height) {
    hints.min_width = pixels(options.min_width.value_or(0));
    hints.min_height = pixels(options.min_height.value_or(0));
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (options.max_width || options.max_height) {
    // A missing maximum side becomes G_MAXSHORT, 32767 pixels.
    hints.max_width = pixels(options.max_width.value_or(G_MAXSHORT));
    hints.max_height = pixels(options.max_height.value_or(G_MAXSHORT));
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask != 0) {
    // A null geometry widget makes the hints apply to the window itself.
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
  }

  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  // The one option hides the window from both the taskbar and the pager.
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  gtk_window_set_focus_on_map(window, options.focus);
  if (options.transparent) {
    make_transparent(GTK_WIDGET(window), web_view_.get());
  }

  // Restored values are already whole pixels and go in as they are; centering and maximizing are
  // not applied on this path.
  if (restored) {
    gtk_window_set_default_size(window, restored->width, restored->height);
    gtk_window_move(window, restored->x, restored->y);
    gtk_window_set_decorated(window, restored->decorated);
    if (restored->fullscreen) {
      gtk_window_fullscreen(window);
    }
    return;
  }
  gtk_window_set_default_size(window, pixels(options.width), pixels(options.height));
  gtk_window_set_decorated(window, options.decorations);
  // A position needs both coordinates: x without y is ignored and falls to the centering choice.
  if (options.x && options.y) {
    gtk_window_move(window, pixels(*options.x), pixels(*options.y));
  } else if (options.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (options.fullscreen) {
    gtk_window_fullscreen(window);
  }
  if (options.maximized) {
    gtk_window_maximize(window);
  }
}

WindowState ShellWindow::state() const {
  WindowState state;
  // Width, height and position come from GTK at the time of the call; fullscreen comes from the
  // last window-state event.
  gtk_window_get_size(window_.get(), &state.width, &state.height);
  gtk_window_get_position(window_.get(), &state.x, &state.y);
  state.visible = gtk_widget_get_visible(GTK_WIDGET(window_.get()));
  state.decorated = gtk_window_get_decorated(window_.get());
  state.fullscreen = fullscreen_;
  return state;
}

void ShellWindow::set_menu_bar(GtkWidget* bar, GObjectPtr<GtkAccelGroup> accelerators) {
  // Destroying the old bar also removes it from the box.
  if (menu_bar_ != nullptr) {
    gtk_widget_destroy(menu_bar_);
  }
  if (accelerators_) {
    gtk_window_remove_accel_group(window_.get(), accelerators_.get());
  }
  menu_bar_ = bar;
  accelerators_ = std::move(accelerators);
  gtk_window_add_accel_group(window_.get(), accelerators_.get());
  gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
  // A window made dark earlier styles a bar added now.
  if (dark_style_ != nullptr) {
    add_style(bar, dark_style_);
  }
  gtk_widget_show_all(bar);
}

Result<void> ShellWindow::set_dark_theme() {
  // The flag is set before the theme lookup, so a second call succeeds at once even when the first
  // failed on the theme.
  if (dark_) {
    return {};
  }
  dark_ = true;
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(kDarkPageStyle, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(
      webkit_web_view_get_user_content_manager(web_view_.get()), sheet);
  // The content manager holds its own reference to the sheet, as with the bridge script.
  webkit_user_style_sheet_unref(sheet);

  gchar* name = nullptr;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(window_.get())), "gtk-theme-name", &name,
               nullptr);
  GCharPtr theme(name);
  // The theme name falls back to Adwaita when the setting is unset; the provider returned belongs
  // to GTK.
  GtkCssProvider* dark = gtk_css_provider_get_named(theme ? theme.get() : "Adwaita", "dark");
  if (dark == nullptr) {
    return fail("the theme " + std::string(theme ? theme.get() : "") + " has no dark variant");
  }
  dark_style_ = GTK_STYLE_PROVIDER(dark);
  // Styles the window's whole widget tree, the menu bar and its submenus included.
  add_style(GTK_WIDGET(window_.get()), dark_style_);
  return {};
}

void ShellWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_.get()));
}

void ShellWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_.get()));
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  if (window->callbacks_.close_requested) {
    window->callbacks_.close_requested(window->label_);
  }
  return FALSE;  // never prevented: GTK goes on to destroy the window
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  window->destroyed_ = true;
  if (window->callbacks_.destroyed) {
    window->callbacks_.destroyed(window->label_);
  }
}

gboolean ShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  // Both flags are read afresh from each event's new state, so a window restored from fullscreen
  // clears fullscreen_.
  window->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  window->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void ShellWindow::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self) {
  // Only a commit counts: a request that is redirected or fails never changes the committed
  // address.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* window = static_cast<ShellWindow*>(self);
    const gchar* address = webkit_web_view_get_uri(web_view);
    // A missing URI is stored as the empty string.
    window->committed_address_ = address ? address : "";
    if (window->callbacks_.document_committed) {
      window->callbacks_.document_committed(window->label_);
    }
  }
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  // Responses (downloads among them) are not asked about.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* window = static_cast<ShellWindow*>(self);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view address = uri ? uri : "";
  // The owner's filter runs first; TRUE after ignoring stops WebKit from applying its own default
  // decision.
  if (window->callbacks_.navigation &&
      window->callbacks_.navigation(window->label_, address) == Navigation::kCancel) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Super and Meta both count as super.
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  LinkClick click{
      .new_window_request = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .link_clicked = webkit_navigation_action_get_navigation_type(action) ==
                      WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .button = webkit_navigation_action_get_mouse_button(action),
      .control = (modifiers & GDK_CONTROL_MASK) != 0,
      .shift = (modifiers & GDK_SHIFT_MASK) != 0,
      .alt = (modifiers & GDK_MOD1_MASK) != 0,
      .super = (modifiers & (GDK_SUPER_MASK | GDK_META_MASK)) != 0,
      .address = address,
  };
  // opener_takes chooses from the click's kind, buttons and keys; the navigation is dropped only
  // when the owner reports that the system handler took the address.
  if (opener_takes(click) && window->callbacks_.open_externally &&
      window->callbacks_.open_externally(address)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE leaves the decision to WebKit's default handling.
  return FALSE;
}

}  // namespace pexil::shell::gtk
