#pragma once
// One window of the shell: a GTK window holding one web view, with its label. The window
// hands its close requests, its end and its web view's navigation decisions to the owner
// through callbacks; it never decides them itself.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "base/result.hpp"
#include "shell/application.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/window_options.hpp"
#include "shell/window_state.hpp"

namespace pexil::shell::gtk {

struct WindowCallbacks {
  // The user asked to close the window; closing goes ahead whatever this does.
  std::function<void(std::string_view label)> close_requested;
  // The window is gone (closed or destroyed).
  std::function<void(std::string_view label)> destroyed;
  // The web view shows a new document (its load committed; committed_address() is set).
  std::function<void(std::string_view label)> document_committed;
  // Before every navigation of the web view or one of its frames, and before a new-window
  // request: the address as WebKit writes it.
  std::function<Navigation(std::string_view label, std::string_view address)> navigation;
  // A link click that the navigation filter let through and that the URL opener takes
  // (link_click.hpp): true when the address went to the system's handler instead.
  std::function<bool(std::string_view address)> open_externally;
};

class ShellWindow {
 public:
  // Creates the window and its web view in `context` and starts loading options.url. A
  // restored state, when given, takes the place of the options' size, position and flags.
  ShellWindow(WebKitWebContext* context, const WindowOptions& options,
              const std::optional<WindowState>& restored, WindowCallbacks callbacks);
  ~ShellWindow();  // destroys the window if it still exists
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return window_.get(); }
  WebKitWebView* web_view() const { return web_view_.get(); }
  bool destroyed() const { return destroyed_; }
  bool fullscreen() const { return fullscreen_; }
  bool minimized() const { return minimized_; }
  // The address of the document the web view shows: set when a load commits, so a page that
  // is only being asked for does not count yet.
  const std::string& committed_address() const { return committed_address_; }

  // Size, position and flags as the window-state store keeps them.
  WindowState state() const;

  void show();
  void hide();

  // Puts the menu bar above the web view, replacing the one before; the window takes the
  // accelerators.
  void set_menu_bar(GtkWidget* bar, GObjectPtr<GtkAccelGroup> accelerators);

  // Dark for this window only: its widgets (the menu bar and its menus included, also one
  // installed later) take the dark variant of the GTK theme, and its pages the dark colour
  // scheme. Fails when the theme has no dark variant; the pages are dark all the same.
  Result<void> set_dark_theme();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  void apply(const WindowOptions& options, const std::optional<WindowState>& restored);

  std::string label_;
  WindowCallbacks callbacks_;
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> web_view_;
  GtkWidget* box_ = nullptr;       // owned by the window
  GtkWidget* menu_bar_ = nullptr;  // owned by the box
  GObjectPtr<GtkAccelGroup> accelerators_;
  bool dark_ = false;
  // The theme's dark variant, once the window is dark; GTK owns it.
  GtkStyleProvider* dark_style_ = nullptr;
  std::string committed_address_;
  bool destroyed_ = false;
  bool fullscreen_ = false;
  bool minimized_ = false;
};

}  // namespace pexil::shell::gtk
