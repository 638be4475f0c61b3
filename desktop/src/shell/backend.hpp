#pragma once
// What a window shell offers the rest of the program. The GTK backend (shell/gtk/) and the
// headless backend of `pexil-headless` implement it; tests use a recording double.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/menu.hpp"
#include "shell/panel_facility.hpp"

namespace pexil::shell {

// Where an event goes: every web view, or the web views of one label.
struct EventTarget {
  std::optional<std::string> label;  // empty: every web view

  static EventTarget all() { return {}; }
  static EventTarget to(std::string label) { return {std::move(label)}; }
};

// How an event stands to earlier events of the same name and target that a shell has not
// yet handed to the pages.
enum class Delivery {
  kEach,    // every event reaches the pages
  kLatest,  // a state that a newer one makes stale: the newer replaces a queued older one
};

// The exit request's code that marks a restart (the largest signed 32-bit value).
inline constexpr int kRestartExitCode = 2147483647;

class Backend {
 public:
  virtual ~Backend() = default;

  // Thread-safe. Delivers the event to the pages; from other threads it is queued.
  virtual Result<void> emit(const EventTarget& target, std::string_view event,
                            const nlohmann::json& payload) = 0;
  // Thread-safe. The same, with the payload already written as compact JSON text by this
  // program's own writer (valid UTF-8, never text from outside): records keep their
  // members in their own order, and a sender on a hot path writes it once instead of
  // building a value that is written again here. Shells that hand the pages text take it
  // as it is; the rest read it back. A shell that queues events may drop a queued
  // `Delivery::kLatest` event for a newer one; the others deliver each.
  virtual Result<void> emit_json(const EventTarget& target, std::string_view event,
                                 std::string_view payload_json, Delivery delivery) {
    (void)delivery;
    auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) {
      return fail(std::string("the payload of event ") + std::string(event) + " is not JSON");
    }
    return emit(target, event, payload);
  }
  // Thread-safe. Waits up to `at_most` while the event text waiting for the pages is over
  // the shell's bound, and tells whether there is room now. Emitters that outside input
  // drives (the mesh's link readers) call it before they emit, so that a page that falls
  // behind slows them down instead of growing a backlog. The main thread never waits.
  virtual bool wait_for_event_room(std::chrono::milliseconds at_most) {
    (void)at_most;
    return true;
  }
  // Thread-safe. Queues the task to the main loop; fails when it cannot be queued.
  virtual Result<void> post_to_main(std::function<void()> task) = 0;

  // Main thread only.
  virtual bool has_window(std::string_view label) = 0;
  virtual Result<void> set_dark_theme(std::string_view label) = 0;
  // Saves the state of every window, with the window-state store's deny list and state set.
  virtual Result<void> save_window_state() = 0;
  // Installs the menu bar (its submenus in order) as the application's menu, replacing the
  // one before. A shell without menus refuses.
  virtual Result<void> set_menu(const std::vector<MenuItem>& submenus) {
    (void)submenus;
    return fail(std::string("this shell has no menu bar"));
  }
  // Makes the PNG image the default icon of the process's windows (a development run's
  // own icon; the Dock icon on macOS). A shell without window icons refuses.
  virtual Result<void> set_default_icon_png(std::span<const std::uint8_t> png) {
    (void)png;
    return fail(std::string("this shell has no window icons"));
  }

  // Main thread only. The panel facility, when the shell registered one.
  virtual PanelFacility* panel_facility() { return nullptr; }

  // Thread-safe. Hands an exit request to the run-event handler (nullopt: no code).
  virtual void request_exit(std::optional<int> code) = 0;
  // Thread-safe. Ends the loop and starts the same executable again.
  virtual void request_restart() = 0;
};

}  // namespace pexil::shell
