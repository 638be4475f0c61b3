#pragma once
// The facility commands of a shell with windows: "plugin:window|…", "plugin:webview|…" and the
// event registrations "plugin:event|listen" / "unlisten"; every other facility command goes
// to the commands every shell provides (CommonFacilities).
//
// Arguments the page-side modules send (web/src/shell/):
//   plugin:window|<command>  {label?: text}  the window to act on; the caller's own when
//       absent. set_size {value: {type: "Logical"|"Physical", width, height}};
//       set_position {value: {type, x, y}}; monitor_from_point {x, y} (physical pixels).
//       Sizes and positions are answered in physical pixels, monitors as monitor_json.
//   plugin:webview|create_webview_window {options: {label, url, width, height, …}}
//       answers null once the window exists, and sends the caller's window the event
//       "webview://created" {label} or "webview://error" {label, error}.
//   plugin:event|listen {event}       answers a new handler id (the page registers it)
//   plugin:event|unlisten {event, eventId}   answers null

#include <cstdint>
#include <memory>

#include "shell/common_facilities.hpp"
#include "shell/invocation.hpp"

namespace pexil::shell::gtk {

class GtkShell;

inline constexpr std::string_view kWebviewCreatedEvent = "webview://created";
inline constexpr std::string_view kWebviewErrorEvent = "webview://error";

class WindowCommands : public FacilityCommands {
 public:
  WindowCommands(std::weak_ptr<GtkShell> shell, std::unique_ptr<FacilityCommands> common);

  // Main thread.
  bool handle(Invocation& invocation) override;

 private:
  bool handle_window(Invocation& invocation, std::string_view command);
  void create_webview_window(Invocation& invocation);

  std::weak_ptr<GtkShell> shell_;
  std::unique_ptr<FacilityCommands> common_;
  std::uint64_t next_listener_id_ = 1;
};

}  // namespace pexil::shell::gtk
