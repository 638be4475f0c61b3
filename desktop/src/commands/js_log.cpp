/*
 * Maps the page's level names onto native log levels and writes page lines, prefixed with [JS],
 * under the library target.
 */
#include "commands/js_log.hpp"

namespace pexil::commands {

log::Level js_log_level(std::string_view level) {
  if (level == "error") {
    return log::Level::kError;
  }
  if (level == "warn") {
    return log::Level::kWarn;
  }
  if (level == "debug") {
    return log::Level::kDebug;
  }
  return log::Level::kInfo;
}

void js_log(std::string_view level, std::string_view message) {
  log::record(js_log_level(level), log::kLib, "[JS] {}", message);
}

}  // namespace pexil::commands
