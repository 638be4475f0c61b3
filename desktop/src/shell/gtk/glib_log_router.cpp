/*
 * Sends GLib's structured log records into the program's log. write_record reads the GLIB_DOMAIN
 * and MESSAGE fields, maps the GLib level with level_for_glib and the domain with
 * target_for_domain, and writes "domain: message" when that level and target are enabled.
 * install_glib_log_router sets this writer once per process.
 */
#include "shell/gtk/glib_log_router.hpp"

#include <mutex>
#include <string>

#include <glib.h>

namespace pexil::shell::gtk {
namespace {

GLogWriterOutput write_record(GLogLevelFlags glib_level, const GLogField* fields, gsize count,
                              gpointer) {
  if (!log::log_installed()) {
    return g_log_writer_default(glib_level, fields, count, nullptr);
  }
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key;
    // Only NUL-terminated text fields (length -1) are read; binary fields and null values are
    // skipped.
    if (fields[i].length != -1 || fields[i].value == nullptr) {
      continue;
    }
    if (key == "GLIB_DOMAIN") {
      domain = static_cast<const char*>(fields[i].value);
    } else if (key == "MESSAGE") {
      message = static_cast<const char*>(fields[i].value);
    }
  }
  log::Level level = level_for_glib(glib_level);
  std::string_view target = target_for_domain(domain);
  if (log::enabled(level, target)) {
    std::string line;
    if (!domain.empty()) {
      line.append(domain).append(": ");
    }
    line.append(message);
    log::write(level, target, line);
  }
  // Reported as handled even when the record was filtered out, so a disabled record is dropped
  // rather than also written elsewhere.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string_view target_for_domain(std::string_view domain) {
  // Matches by prefix, so any domain that begins with one of these names goes to the web-view
  // target.
  if (domain.starts_with("WebKit") || domain.starts_with("libsoup") ||
      domain.starts_with("JavaScriptCore")) {
    return log::kShellWebView;
  }
  return log::kShellWindowing;
}

log::Level level_for_glib(int glib_level) {
  // Checked from most to least severe, so a mask such as WARNING|CRITICAL gives error; DEBUG, or a
  // mask with no level bit, gives debug.
  if (glib_level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    return log::Level::kError;
  }
  if (glib_level & G_LOG_LEVEL_WARNING) {
    return log::Level::kWarn;
  }
  if (glib_level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    return log::Level::kInfo;
  }
  return log::Level::kDebug;
}

void install_glib_log_router() {
  static std::once_flag installed;
  // The once_flag is a function-level static, so even concurrent first calls set the writer
  // exactly once.
  std::call_once(installed, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace pexil::shell::gtk
