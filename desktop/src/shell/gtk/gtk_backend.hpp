#pragma once
// The Backend of the GTK shell: the thread-safe front of GtkShell. Calls from other threads
// are handed to the main loop; the shell is reached only there, through a weak reference,
// so a call that arrives after the application has ended does nothing.

#include <atomic>
#include <memory>

#include "shell/backend.hpp"
#include "shell/gtk/page_events.hpp"

namespace pexil::shell::gtk {

class GtkShell;

class GtkBackend : public Backend {
 public:
  // `events` is the shell's own: the backend queues, the shell's main loop delivers.
  GtkBackend(std::weak_ptr<GtkShell> shell, std::shared_ptr<PageEvents> events)
      : shell_(std::move(shell)), events_(std::move(events)) {}

  // Events wait for each page in PageEvents and reach it in batches, one at a time. An event
  // of `Delivery::kLatest` that still waits when a newer one of the same name comes is
  // dropped: a page that falls behind gets the newest state once instead of every stale one.
  Result<void> emit(const EventTarget& target, std::string_view event,
                    const nlohmann::json& payload) override;
  Result<void> emit_json(const EventTarget& target, std::string_view event,
                         std::string_view payload_json, Delivery delivery) override;
  // Waits while a page has more than kMaxWaitingEventBytes of events waiting.
  bool wait_for_event_room(std::chrono::milliseconds at_most) override;
  Result<void> post_to_main(std::function<void()> task) override;
  bool has_window(std::string_view label) override;
  Result<void> set_dark_theme(std::string_view label) override;
  Result<void> save_window_state() override;
  Result<void> set_menu(const std::vector<MenuItem>& submenus) override;
  PanelFacility* panel_facility() override;
  Result<void> set_default_icon_png(std::span<const std::uint8_t> png) override;
  void request_exit(std::optional<int> code) override;
  void request_restart() override;

  // Called by the application when it ends: later calls fail instead of queueing work
  // that no loop will run, and no emitter waits for pages any more.
  void close();

 private:
  Result<void> queue_event(const EventTarget& target, std::string_view event, std::string script,
                           Delivery delivery);

  std::weak_ptr<GtkShell> shell_;
  const std::shared_ptr<PageEvents> events_;
  std::atomic<bool> closed_{false};
};

}  // namespace pexil::shell::gtk
