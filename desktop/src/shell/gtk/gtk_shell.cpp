/*
 * GtkShell owns the web context, the windows and event delivery, and works only on the main loop.
 * attach must come before run: it stores the handle and facility commands and registers the asset
 * and ipc schemes on a new context. run creates the configured windows, calls setup, queues the
 * Ready event and runs the loop; afterwards it raises any caught panic, saves window state, sends
 * Exit and drops the windows. Events leave PageEvents one batch per page: the text is parked in
 * ready_batches_, the page's pull function is called, the page fetches the text with
 * kEventsCommand, and on_batch_ran finishes that batch and sends the next. Callbacks hold weak
 * references, and application code runs through guard_.
 */
#include "shell/gtk/gtk_shell.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/ipc_request.hpp"
#include "shell/gtk/main_context.hpp"
#include "shell/url_opener.hpp"

namespace pexil::shell::gtk {
namespace {

GObjectPtr<WebKitWebContext> make_context(std::string_view identifier) {
  // The pages keep local storage and databases between runs, in directories of their own.
  std::string name = identifier.empty() ? std::string("pexil") : std::string(identifier);
  // An empty identifier falls back to "pexil"; identifier "notes" puts the data in <user data
  // dir>/notes and the cache in <user cache dir>/notes.
  GCharPtr data(g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr));
  GCharPtr cache(g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr));
  GObjectPtr<WebKitWebsiteDataManager> manager = adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.get(),
                   "base-cache-directory", cache.get(), nullptr)));
  GObjectPtr<WebKitWebContext> context =
      adopt(webkit_web_context_new_with_website_data_manager(manager.get()));

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  // The asset scheme is a secure context (crypto, clipboard, media capture) and serves module
  // scripts, which are fetched in CORS mode; the ipc scheme is reached with fetch from it.
  for (std::string_view scheme : {kAssetScheme, kCommandScheme}) {
    // Copied because a string_view need not end in the NUL that the C calls expect.
    std::string name_text(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name_text.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name_text.c_str());
  }
  return context;
}

// What the completion of a batch needs; it may come after the shell or the window has gone.
struct BatchCall {
  std::weak_ptr<GtkShell> shell;
  std::string label;
  std::uint64_t serial = 0;
};

}  // namespace

GtkShell::GtkShell(std::shared_ptr<const description::Description> description, Builder builder)
    : description_(std::move(description)), handlers_(builder.handlers()), guard_([this] {
        // The check covers a stop request before loop_ is created at the end of the constructor.
        if (loop_ != nullptr) {
          g_main_loop_quit(loop_);
        }
      }) {
  // A later entry of the same facility kind overwrites an earlier one, so with two navigation
  // filters the last one is used.
  for (const FacilitySettings& facility : builder.facilities()) {
    if (facility.facility == Facility::kNavigationFilter) {
      navigation_filter_ = facility.navigation;
    } else if (facility.facility == Facility::kOpener) {
      opener_registered_ = true;
    } else if (facility.facility == Facility::kPanel) {
      // The lookup gives an empty PanelWindow for a label with no live window.
      panels_ = std::make_unique<GtkPanelFacility>([this](std::string_view label) {
        ShellWindow* window = find_window(label);
        return window == nullptr ? PanelWindow{}
                                 : PanelWindow{window->window(), GTK_WIDGET(window->web_view())};
      });
    } else if (facility.facility == Facility::kWindowState) {
      state_store_.emplace(default_window_state_file(description_->config.identifier),
                           kWindowStateDenyList);
    }
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
}

GtkShell::~GtkShell() {
  // The panel facility's lookup captures `this` and reads windows_, so it is released before the
  // windows.
  panels_.reset();
  windows_.clear();
  g_main_loop_unref(loop_);
}

void GtkShell::attach(ShellHandle handle, std::unique_ptr<FacilityCommands> facilities) {
  handle_.emplace(std::move(handle));
  facilities_ = std::move(facilities);
  context_ = make_context(description_->config.identifier);
  // weak_from_this is empty unless the shell is owned by a shared_ptr; every scheme callback would
  // then refuse its invocation.
  std::weak_ptr<GtkShell> weak = weak_from_this();
  register_asset_scheme(context_.get(), description_);
  register_ipc_scheme(context_.get(), [weak](IncomingInvocation incoming) {
    if (auto shell = weak.lock()) {
      shell->route(std::move(incoming));
    } else {
      // The page's call still settles, with an error, after the shell has gone.
      incoming.respond(
          fail("invocation of " + incoming.command + " refused: the application has ended"));
    }
  });
}

Result<ShellWindow*> GtkShell::create_window(const WindowOptions& options) {
  // Destroyed windows count as absent, so a label becomes free again once its window is gone.
  if (find_window(options.label) != nullptr) {
    return fail("a window with the label " + options.label + " already exists");
  }
  std::optional<WindowState> restored;
  if (state_store_) {
    restored = state_store_->restore(options.label);
  }
  std::weak_ptr<GtkShell> weak = weak_from_this();
  WindowCallbacks callbacks;
  // The state is kept at the close request, even with no window-event handler, so
  // save_window_state still has it after the window is destroyed.
  callbacks.close_requested = [weak](std::string_view label) {
    auto shell = weak.lock();
    if (!shell) {
      return;
    }
    if (ShellWindow* closing = shell->find_window(label)) {
      shell->closed_states_[std::string(label)] = closing->state();
    }
    if (!shell->handlers_.on_window_event) {
      return;
    }
    WindowEvent event{std::string(label), WindowEvent::Kind::kCloseRequested};
    // Capturing by reference is enough because guard_.run calls the body before it returns.
    shell->guard_.run([&] { shell->handlers_.on_window_event(*shell->handle_, event); });
  };
  callbacks.destroyed = [weak](std::string_view label) {
    if (auto shell = weak.lock()) {
      shell->window_destroyed(label);
    }
  };
  callbacks.document_committed = [weak](std::string_view label) {
    if (auto shell = weak.lock()) {
      shell->document_committed(label);
    }
  };
  callbacks.navigation = [weak](std::string_view, std::string_view address) {
    auto shell = weak.lock();
    // Once the shell has gone, every navigation is cancelled.
    return shell ? shell->decide_navigation(address) : Navigation::kCancel;
  };
  callbacks.open_externally = [weak](std::string_view address) {
    auto shell = weak.lock();
    return shell && shell->open_externally(address);
  };
  auto window =
      std::make_unique<ShellWindow>(context_.get(), options, restored, std::move(callbacks));
  ShellWindow* created = window.get();
  windows_.emplace(options.label, std::move(window));
  // The page's event queue opens only after the window is stored, so events for this label wait
  // from this point on.
  page_events_->open_page(options.label);
  // A menu set before this window existed is installed now.
  if (application_menu_ && options.label == kMenuWindow) {
    install_menu_bar(*created);
  }
  return created;
}

ShellWindow* GtkShell::find_window(std::string_view label) {
  auto found = windows_.find(label);
  // A destroyed window still in the map is treated as absent.
  return found == windows_.end() || found->second->destroyed() ? nullptr : found->second.get();
}

ShellWindow* GtkShell::find_window(WebKitWebView* web_view) {
  for (auto& [label, window] : windows_) {
    if (window->web_view() == web_view && !window->destroyed()) {
      return window.get();
    }
  }
  return nullptr;
}

std::vector<std::string> GtkShell::labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) {
    if (!window->destroyed()) {
      labels.push_back(label);
    }
  }
  return labels;
}

// Each live page gets at most one batch per call; send_batch returns after starting one.
void GtkShell::deliver_events() {
  page_events_->begin_delivery();
  for (const std::string& label : labels()) {
    send_batch(label);
  }
}

void GtkShell::send_batch(std::string_view label) {
  ShellWindow* window = find_window(label);
  if (window == nullptr) {
    return;
  }
  const std::string page_prefix = std::string(kAssetOrigin) + "/";
  while (auto batch = page_events_->take_batch(label)) {
    // A page whose document is not under the asset origin never receives a batch: each batch it
    // takes is finished at once and its events are discarded.
    if (!window->committed_address().starts_with(page_prefix)) {
      page_events_->finish_batch(label, batch->serial);
      continue;
    }
    GCancellable* cancellable = g_cancellable_new();
    // insert_or_assign replaces the label's previous cancellable and batch text, and the
    // GObjectPtr takes over the new cancellable's reference.
    running_batches_.insert_or_assign(std::string(label), adopt(cancellable));
    ready_batches_.insert_or_assign(std::string(label), std::move(batch->script));
    // The call's promise settles once the page has taken the batch and dispatched it.
    webkit_web_view_call_async_javascript_function(
        window->web_view(), kPullEventsBody.data(), static_cast<gssize>(kPullEventsBody.size()),
        nullptr, nullptr, nullptr, cancellable, on_batch_ran,
        new BatchCall{weak_from_this(), std::string(label), batch->serial});
    return;
  }
}

// The completion comes once the page has run the batch, or with an error once it never
// will (the page closed, its process ended); a batch cancelled for a new document comes
// back too, and is then no longer the page's running one.
void GtkShell::on_batch_ran(GObject* web_view, GAsyncResult* result, gpointer call_data) {
  // The unique_ptr frees the BatchCall on every path, including when the shell has gone.
  std::unique_ptr<BatchCall> call(static_cast<BatchCall*>(call_data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(web_view),
                                                                          result, &error);
  // The function's value is not used; it is only released.
  if (value != nullptr) {
    g_object_unref(value);
  }
  g_clear_error(&error);
  auto shell = call->shell.lock();
  // finish_batch is false for a stale serial, such as a batch cancelled by document_committed, so
  // a late completion neither clears the new document's state nor sends another batch.
  if (shell && shell->page_events_->finish_batch(call->label, call->serial)) {
    shell->running_batches_.erase(call->label);
    shell->ready_batches_.erase(call->label);
    shell->send_batch(call->label);
  }
}

// A new document does not answer for the old one's batch; what waits goes to the new one.
void GtkShell::document_committed(std::string_view label) {
  // The cancel comes first, so the old batch's completion cannot clear state that now belongs to
  // the new document.
  cancel_batch(label);
  page_events_->restart_page(label);
  send_batch(label);
}

void GtkShell::cancel_batch(std::string_view label) {
  if (auto running = running_batches_.find(label); running != running_batches_.end()) {
    g_cancellable_cancel(running->second.get());
    running_batches_.erase(running);
  }
  if (auto ready = ready_batches_.find(label); ready != ready_batches_.end()) {
    ready_batches_.erase(ready);
  }
}

// The page takes its batch: once, and only a page of the application's own origin.
void GtkShell::answer_events_call(const ShellWindow& window, IncomingInvocation& incoming) {
  auto ready = ready_batches_.find(window.label());
  // A foreign origin, or a call with nothing parked, gets an empty array: the page's call settles
  // but delivers no events.
  if (incoming.origin != description::Origin::kLocal || ready == ready_batches_.end()) {
    return incoming.respond(Reply(nlohmann::json::array()));
  }
  std::string answer = batch_answer(ready->second);
  // The text is erased once it has been taken, so a second call for the same batch gets [].
  ready_batches_.erase(ready);
  incoming.respond(Reply::written(std::move(answer)));
}

Result<void> GtkShell::set_dark_theme(std::string_view label) {
  ShellWindow* window = find_window(label);
  if (window == nullptr) {
    return fail("window " + std::string(label) + " not found");
  }
  // Not GTK's preference for dark themes: that one is per screen, and every window on it
  // would follow.
  return window->set_dark_theme();
}

Result<void> GtkShell::set_menu(const std::vector<MenuItem>& submenus) {
  std::weak_ptr<GtkShell> weak = weak_from_this();
  // The menu actions reach the shell through a weak reference, and the id goes to on_menu inside
  // guard_.
  menu_actions_.item = [weak](std::string_view id) {
    auto shell = weak.lock();
    if (shell && shell->handlers_.on_menu) {
      shell->guard_.run([&] { shell->handlers_.on_menu(*shell->handle_, id); });
    }
  };
  menu_actions_.standard = [weak](StandardItem which) {
    if (auto shell = weak.lock()) {
      shell->run_standard_item(which);
    }
  };
  // The menu is stored so that a kMenuWindow created later also gets it.
  application_menu_ = submenus;
  if (ShellWindow* main = find_window(kMenuWindow)) {
    install_menu_bar(*main);
  }
  return {};
}

void GtkShell::install_menu_bar(ShellWindow& window) {
  GObjectPtr<GtkAccelGroup> accelerators = adopt(gtk_accel_group_new());
  GtkWidget* bar = build_menu_bar(*application_menu_, accelerators.get(), &menu_actions_);
  window.set_menu_bar(bar, std::move(accelerators));
}

void GtkShell::run_standard_item(StandardItem which) {
  // Every standard item acts on the kMenuWindow window, and does nothing once that window is gone.
  ShellWindow* main = find_window(kMenuWindow);
  if (main == nullptr) {
    return;
  }
  auto edit = [&](const char* command) {
    webkit_web_view_execute_editing_command(main->web_view(), command);
  };
  switch (which) {
    case StandardItem::kAbout:
      gtk_show_about_dialog(main->window(), "program-name",
                            description_->config.product_name.c_str(), "version",
                            description_->package.version_text.c_str(), nullptr);
      break;
    // Hide and Minimize both iconify the window.
    case StandardItem::kHide:
    case StandardItem::kMinimize:
      gtk_window_iconify(main->window());
      break;
    case StandardItem::kQuit: {
      // As the system's Quit does: an exit request without a code, handled by the loop.
      std::weak_ptr<GtkShell> weak = weak_from_this();
      queue_on_main([weak] {
        if (auto shell = weak.lock()) {
          shell->exit_requested(std::nullopt, false);
        }
      });
      break;
    }
    case StandardItem::kCut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardItem::kCopy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardItem::kPaste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardItem::kSelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    // These items have no action here.
    case StandardItem::kServices:
    case StandardItem::kHideOthers:
    case StandardItem::kShowAll:
      break;
  }
}

Result<void> GtkShell::save_window_state() {
  if (!state_store_) {
    return {};
  }
  // Closed windows' states come first and live windows overwrite them, so a window that was closed
  // and reopened under the same label saves its current state.
  std::map<std::string, WindowState> states = closed_states_;
  for (const auto& [label, window] : windows_) {
    if (!window->destroyed()) {
      states[label] = window->state();
    }
  }
  return state_store_->save(states);
}

void GtkShell::exit_requested(std::optional<int> code, bool restart) {
  // Outside run, an exit request is ignored.
  if (!running_) {
    return;
  }
  if (restart) {
    code = kRestartExitCode;
  }
  // An explicit code equal to kRestartExitCode also counts as a restart.
  restarting_ = code == kRestartExitCode;
  RunEvent event{RunEvent::Kind::kExitRequested, code};
  guard_.run([&] {
    if (on_run_event_) {
      on_run_event_(*handle_, event);
    }
  });
  // The handler returned instead of ending the process: the loop ends here.
  g_main_loop_quit(loop_);
}

void GtkShell::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  running_ = true;
  for (const description::WindowConfig& config : description_->config.windows) {
    if (!config.create) {
      continue;
    }
    // A failure here panics before the loop runs, so it leaves run directly instead of going
    // through guard_.
    if (auto created = create_window(options_from_config(config)); !created) {
      panic("Failed to setup app: " + created.error());
    }
  }
  if (handlers_.setup) {
    if (Result<void> setup = handlers_.setup(*handle_); !setup) {
      panic("Failed to setup app: " + setup.error());
    }
  }
  std::weak_ptr<GtkShell> weak = weak_from_this();
  // Queued so that Ready comes from inside the running loop; the running_ check skips it if the
  // loop has already ended.
  queue_on_main([weak] {
    if (auto shell = weak.lock(); shell && shell->running_) {
      shell->guard_.run([&] {
        if (shell->on_run_event_) {
          shell->on_run_event_(*shell->handle_, RunEvent{RunEvent::Kind::kReady, std::nullopt});
        }
      });
    }
  });
  g_main_loop_run(loop_);
  // running_ is cleared before rethrowing, so an exit request queued later is ignored.
  running_ = false;
  // A caught panic is raised here, which skips saving the state and the Exit event.
  guard_.rethrow_if_failed();
  // The store saves by itself when the loop ends; the result, like the event handler's
  // view of it, changes nothing about the end.
  (void)save_window_state();
  if (on_run_event_) {
    on_run_event_(*handle_, RunEvent{RunEvent::Kind::kExit, std::nullopt});
  }
  windows_.clear();
}

void GtkShell::route(IncomingInvocation incoming) {
  // Invocations are matched to windows by web view; a destroyed window's view is refused.
  ShellWindow* window = find_window(incoming.web_view);
  if (window == nullptr) {
    return incoming.respond(fail("invocation of " + incoming.command +
                                 " refused: it comes from no window of this application"));
  }
  // The events call is answered here and never reaches the dispatcher or the facilities.
  if (incoming.command == kEventsCommand) {
    return answer_events_call(*window, incoming);
  }
  Invocation invocation{std::move(incoming.command),
                        std::move(incoming.args),
                        window->label(),
                        incoming.origin,
                        *handle_,
                        std::move(incoming.respond),
                        std::move(incoming.unreadable_args)};
  // Routed inside guard_, so a panic in a command handler stops the loop instead of unwinding into
  // WebKit.
  guard_.run([&] { route_invocation(std::move(invocation), handlers_.dispatcher, *facilities_); });
}

Navigation GtkShell::decide_navigation(std::string_view address) {
  if (!navigation_filter_) {
    return Navigation::kAllow;
  }
  // If the filter panics, the decision stays kCancel.
  Navigation decision = Navigation::kCancel;
  guard_.run([&] { decision = navigation_filter_(*handle_, address); });
  return decision;
}

bool GtkShell::open_externally(std::string_view address) {
  // Without the opener facility this returns false and starts no task.
  if (!opener_registered_) {
    return false;
  }
  // The system's handler may take a while to start; the main loop does not wait for it.
  handle_->spawn_task([address = std::string(address)] {
    if (Result<void> opened = open_with_default_handler(address); !opened) {
      log::warn(log::kLib, "could not open {}: {}", address, opened.error());
    }
  });
  return true;
}

void GtkShell::window_destroyed(std::string_view label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) {
    return;
  }
  // The window is inside its own destroy signal; it is freed once that has returned.
  std::shared_ptr<ShellWindow> ended(std::move(found->second));
  windows_.erase(found);
  cancel_batch(label);
  page_events_->close_page(label);
  queue_on_main([ended] {});
  // Once the last window is gone, an exit request is queued, but only while the loop runs.
  if (windows_.empty() && running_) {
    // The shell's own exit request once no window is left, with no code.
    std::weak_ptr<GtkShell> weak = weak_from_this();
    queue_on_main([weak] {
      if (auto shell = weak.lock()) {
        shell->exit_requested(std::nullopt, false);
      }
    });
  }
}

}  // namespace pexil::shell::gtk
