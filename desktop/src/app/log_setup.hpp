#pragma once
// The logging facility's settings for this application: overall level info, standard output
// and "<product name>.log" in the application's log directory.

#include <filesystem>
#include <string_view>

#include "base/log.hpp"
#include "description/description.hpp"

namespace pexil::app {

// $XDG_STATE_HOME/<identifier> (~/.local/state/<identifier> when XDG_STATE_HOME is unset):
// the Linux place of a per-user application log directory.
std::filesystem::path log_directory(std::string_view identifier);

log::Settings log_settings(const description::Description& description);

}  // namespace pexil::app
