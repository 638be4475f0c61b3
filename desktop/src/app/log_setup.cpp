/*
 * Builds the logging settings: the log folder is $XDG_STATE_HOME when that is absolute, otherwise
 * $HOME/.local/state, and the file is "<product name>.log" in that folder's identifier subfolder.
 */
#include "app/log_setup.hpp"

#include <cstdlib>

namespace pexil::app {

std::filesystem::path log_directory(std::string_view identifier) {
  std::filesystem::path base;
  const char* state_home = std::getenv("XDG_STATE_HOME");
  // Relative values are invalid under the base-directory rules and are ignored.
  if (state_home != nullptr && state_home[0] == '/') {
    base = state_home;
  } else {
    const char* home = std::getenv("HOME");
    // With HOME unset as well, this yields the relative path .local/state, resolved against the
    // working directory.
    base = std::filesystem::path(home != nullptr ? home : "") / ".local" / "state";
  }
  return base / identifier;
}

log::Settings log_settings(const description::Description& description) {
  log::Settings settings;
  settings.overall = log::Level::kInfo;
  settings.to_stdout = true;
  settings.file =
      log_directory(description.config.identifier) / (description.config.product_name + ".log");
  settings.file_limit = log::kDefaultFileLimit;
  return settings;
}

}  // namespace pexil::app
