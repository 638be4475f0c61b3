#include "notifypanel/notify_panel.hpp"

#include "base/log.hpp"
#include "notifypanel/focus_overrides.hpp"

namespace pexil::notifypanel {
namespace {

// Runs on the main thread. The window is looked up again: it may have gone since the
// command was called.
void convert_on_main(const shell::ShellHandle& handle, FocusOverrides& overrides) {
  shell::PanelFacility* facility = handle.backend().panel_facility();
  if (facility == nullptr) {
    log::warn(log::kNotifyPanel, "{}", kConversionFailedLine);
    return;
  }
  if (facility->panel(kNotifyLabel) != nullptr) {
    return;
  }
  if (!handle.has_window(kNotifyLabel)) {
    return;
  }
  Result<shell::Panel*> converted = facility->convert(kNotifyLabel);
  if (!converted) {
    // The facility's own error stays out of the line.
    log::warn(log::kNotifyPanel, "{}", kConversionFailedLine);
    return;
  }
  shell::Panel& panel = **converted;
  panel.set_style_mask(kNonactivatingPanelMask);
  panel.set_becomes_key_only_if_needed(true);
  panel.set_floating_panel(true);
  panel.set_level(kFloatingWindowLevel);
  panel.set_released_when_closed(false);
  install_focus_overrides(overrides, facility->runtime(), facility->panel_class_name());
  log::info(log::kNotifyPanel, "{}", kConvertedLine);
}

}  // namespace

Result<void> convert_notify_to_panel(const shell::ShellHandle& handle) {
  return convert_notify_to_panel(handle, process_focus_overrides());
}

Result<void> convert_notify_to_panel(const shell::ShellHandle& handle, FocusOverrides& overrides) {
  if (!handle.has_window(kNotifyLabel)) {
    return fail(kWindowNotFound);
  }
  // Only the handle goes to the main thread, never the window.
  return handle.run_on_main([handle, &overrides] { convert_on_main(handle, overrides); });
}

}  // namespace pexil::notifypanel
