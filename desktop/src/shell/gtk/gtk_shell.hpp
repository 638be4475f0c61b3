#pragma once
// The main-thread state of the GTK window shell: the shared web context, the windows by
// label, the handlers and facilities the application was built with, and the main loop.
// Everything here runs on the main thread; GtkBackend is the thread-safe way in.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "base/result.hpp"
#include "description/description.hpp"
#include "shell/application.hpp"
#include "shell/backend.hpp"
#include "shell/gtk/callback_guard.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/ipc_scheme.hpp"
#include "shell/gtk/menu_bar.hpp"
#include "shell/gtk/page_events.hpp"
#include "shell/gtk/panel_facility.hpp"
#include "shell/gtk/shell_window.hpp"
#include "shell/gtk/window_options.hpp"
#include "shell/invocation.hpp"
#include "shell/window_state.hpp"

namespace pexil::shell::gtk {

// The window-state store's deny list: the notification window is placed by its page.
inline const std::set<std::string> kWindowStateDenyList = {"notify"};
// The window that shows the application's menu bar (Linux has no global menu).
inline constexpr std::string_view kMenuWindow = "main";

using RunEventHandler = std::function<void(const ShellHandle&, const RunEvent&)>;

class GtkShell : public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(std::shared_ptr<const description::Description> description, Builder builder);
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Second step of construction, once the shell is owned by a shared_ptr: the web context
  // and its schemes (whose handlers keep a weak reference), the handle and the facilities.
  void attach(ShellHandle handle, std::unique_ptr<FacilityCommands> facilities);

  const ShellHandle& handle() const { return *handle_; }
  CallbackGuard& guard() { return guard_; }
  WebKitWebContext* context() const { return context_.get(); }

  // Creates a window; fails for a label that is taken.
  Result<ShellWindow*> create_window(const WindowOptions& options);
  ShellWindow* find_window(std::string_view label);
  ShellWindow* find_window(WebKitWebView* web_view);
  std::vector<std::string> labels() const;

  // The events waiting for the pages; the backend queues into it from any thread.
  const std::shared_ptr<PageEvents>& page_events() const { return page_events_; }
  // Hands every page that runs no batch the next batch of its waiting events.
  void deliver_events();

  Result<void> set_dark_theme(std::string_view label);
  // The application's menu: shown as the menu bar of "main", now when it exists, else as
  // soon as it is created. Never fails.
  Result<void> set_menu(const std::vector<MenuItem>& submenus);
  Result<void> save_window_state();
  // The panel facility, when the application registered it.
  PanelFacility* panel_facility() { return panels_.get(); }

  // An exit request (from a handle, a restart, or the last window's end).
  void exit_requested(std::optional<int> code, bool restart);

  // Runs the loop: creates the configured windows, runs the set-up step, delivers kReady,
  // then everything else until an exit request ends the loop.
  void run(RunEventHandler on_run_event);
  bool restarting() const { return restarting_; }

 private:
  void route(IncomingInvocation incoming);
  Navigation decide_navigation(std::string_view address);
  bool open_externally(std::string_view address);
  void window_destroyed(std::string_view label);
  // Evaluates the page's next batch, when it runs none: only pages of the asset origin have
  // the bridge, and the events of a page from anywhere else are dropped.
  void send_batch(std::string_view label);
  void document_committed(std::string_view label);
  static void on_batch_ran(GObject* web_view, GAsyncResult* result, gpointer call);
  // Ends the page's batch in flight as far as the shell is concerned.
  void cancel_batch(std::string_view label);
  void answer_events_call(const ShellWindow& window, IncomingInvocation& incoming);
  void run_standard_item(StandardItem which);
  void install_menu_bar(ShellWindow& window);

  std::shared_ptr<const description::Description> description_;
  Handlers handlers_;
  std::function<Navigation(const ShellHandle&, std::string_view)> navigation_filter_;
  bool opener_registered_ = false;
  MenuActions menu_actions_;
  std::optional<std::vector<MenuItem>> application_menu_;
  std::optional<WindowStateStore> state_store_;
  std::optional<ShellHandle> handle_;
  std::unique_ptr<FacilityCommands> facilities_;
  std::unique_ptr<GtkPanelFacility> panels_;
  GObjectPtr<WebKitWebContext> context_;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  const std::shared_ptr<PageEvents> page_events_ = std::make_shared<PageEvents>();
  // The cancellable of the batch each page runs.
  std::map<std::string, GObjectPtr<GCancellable>, std::less<>> running_batches_;
  // The entries of the batch each page runs, until the page takes them (kEventsCommand).
  std::map<std::string, std::string, std::less<>> ready_batches_;
  // The state of each window the user closed, as it was when the close was asked for: the
  // save at exit, which comes after the window is gone, still covers it.
  std::map<std::string, WindowState> closed_states_;
  GMainLoop* loop_ = nullptr;
  CallbackGuard guard_;
  RunEventHandler on_run_event_;
  bool running_ = false;
  bool restarting_ = false;
};

}  // namespace pexil::shell::gtk
