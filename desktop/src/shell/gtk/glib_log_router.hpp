#pragma once
// Routes the records of GLib, GTK, GDK and WebKit (their log domains) into the program's log
// under the window shell's two targets, which pass only warn and error.

#include <string_view>

#include "base/log.hpp"

namespace pexil::shell::gtk {

// The target a GLib log domain's records go to: WebKit's and its network library's domains
// to the web-view target, everything else (GLib, GTK, GDK, Pango, …) to windowing.
std::string_view target_for_domain(std::string_view domain);

// The program's level of a GLib log level (flags may be combined with G_LOG_FLAG_*).
log::Level level_for_glib(int glib_level);

// Installs the writer once per process (GLib allows only one). Until the program's log is
// installed, records go to GLib's default writer so that nothing is lost.
void install_glib_log_router();

}  // namespace pexil::shell::gtk
