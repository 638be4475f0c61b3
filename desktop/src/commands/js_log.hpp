#pragma once
// `js_log`: page log lines forwarded into the native log.

#include <string_view>

#include "base/log.hpp"

namespace pexil::commands {

// "error", "warn" and "debug" (exactly) map to their levels; every other text is info.
log::Level js_log_level(std::string_view level);

// Writes "[JS] " and the message, unchanged, at the mapped level under the library's target.
// The record passes the facility's filters like any other, so debug lines are dropped at
// the overall level info.
void js_log(std::string_view level, std::string_view message);

}  // namespace pexil::commands
