#include "app/dev_identity.hpp"

#include "app/restart.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "description/description.hpp"
#include "updater/install_folder.hpp"

namespace pexil::app {

RunKind run_kind(std::string_view executable_path) {
  // The same rule the updater uses to find the folder it replaces, so a run counts as
  // installed exactly when an update could replace it. Paths are bytes here; a lossy UTF-8
  // reading would change no "/", "bin" or "Pexil".
  return !executable_path.empty() && updater::install_folder_of(executable_path)
             ? RunKind::kBundle
             : RunKind::kDevelopment;
}

void apply_dev_identity(const shell::ShellHandle& handle) {
  apply_dev_identity(handle, current_executable_path());
}

void apply_dev_identity(const shell::ShellHandle& handle, std::string_view executable_path) {
  if (run_kind(executable_path) == RunKind::kBundle || !on_main_thread()) {
    return;
  }
  // An icon that cannot be made leaves the one before; the run is still a development run.
  (void)handle.backend().set_default_icon_png(description::dev_icon_png());
  log::info(log::kLib, "dev build: applied the dev Dock icon (unbundled run)");
}

}  // namespace pexil::app
