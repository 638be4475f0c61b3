#pragma once
// The Backend of the GTK shell: the thread-safe front of GtkShell. Calls from other threads
// are handed to the main loop; the shell is reached only there, through a weak reference,
// so a call that arrives after the application has ended does nothing.

#include <atomic>
#include <memory>

#include "shell/backend.hpp"
#include "shell/gtk/latest_events.hpp"

namespace pexil::shell::gtk {

class GtkShell;

class GtkBackend : public Backend {
 public:
  explicit GtkBackend(std::weak_ptr<GtkShell> shell) : shell_(std::move(shell)) {}

  Result<void> emit(const EventTarget& target, std::string_view event,
                    const nlohmann::json& payload) override;
  // An event of `Delivery::kLatest` that is still queued when a newer one of the same
  // target and name comes is dropped: a page whose loop falls behind gets the newest state
  // once instead of every stale one.
  Result<void> emit_json(const EventTarget& target, std::string_view event,
                         std::string_view payload_json, Delivery delivery) override;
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
  // that no loop will run.
  void close() { closed_ = true; }

 private:
  Result<void> deliver_script(const EventTarget& target, std::string script);

  std::weak_ptr<GtkShell> shell_;
  std::atomic<bool> closed_{false};
  const std::shared_ptr<LatestEvents> latest_ = std::make_shared<LatestEvents>();
};

}  // namespace pexil::shell::gtk
