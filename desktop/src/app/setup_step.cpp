/*
 * Performs the shell's one-time set-up through replaceable parts. setup_step binds
 * SetupParts::real, while tests call setup_step_with directly with their own executable path and
 * checker.
 */
#include "app/setup_step.hpp"

#include "app/dev_identity.hpp"
#include "app/menu.hpp"
#include "app/restart.hpp"
#include "base/log.hpp"
#include "updater/updater.hpp"

namespace pexil::app {

SetupParts SetupParts::real() {
  return {current_executable_path,
          [](const shell::ShellHandle& handle) { updater::check_on_startup(handle); }};
}

Result<void> setup_step(const shell::ShellHandle& handle) {
  return setup_step_with(handle, SetupParts::real());
}

Result<void> setup_step_with(const shell::ShellHandle& handle, const SetupParts& parts) {
  apply_dev_identity(handle, parts.executable_path());

  // Asked once, so the menu item's enabled state and whether the checker starts always agree.
  const bool has_updater = updater::updates_supported(handle);
  auto installed = handle.backend().set_menu(
      application_menu(has_updater ? UpdaterItem::kEnabled : UpdaterItem::kDisabled));
  // Returning here skips the start line, the dark theme and the update checker.
  if (!installed) {
    return installed;
  }

  // A fixed text: not the configured application version.
  log::info(log::kLib, "{}", kStartLine);

  if (handle.has_window("main")) {
    (void)handle.backend().set_dark_theme("main");
  }
  if (has_updater) {
    parts.start_update_checker(handle);
  }
  return {};
}

}  // namespace pexil::app
