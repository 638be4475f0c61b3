#pragma once
// The logging facility: records with a level and a target, filtered where they are made,
// written as one line to every installed sink. Until `install_log` has run, records are
// dropped (the panic hook relies on this: before start-up finishes it only reaches stderr).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace pexil::log {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError };

// Targets of the native code.
inline constexpr std::string_view kLib = "pexil_desktop_lib";
inline constexpr std::string_view kUpdater = "pexil_desktop_lib::updater";
inline constexpr std::string_view kNotifyPanel = "pexil_desktop_lib::notifypanel";
inline constexpr std::string_view kMesh = "pexil_desktop_lib::mesh";
// Targets of the window shell's windowing and web-view layers (GLib log domains are
// routed here); they pass only at warn and above.
inline constexpr std::string_view kShellWindowing = "pexil_shell::windowing";
inline constexpr std::string_view kShellWebView = "pexil_shell::webview";

inline constexpr std::uint64_t kDefaultFileLimit = 10'000'000;

struct Settings {
  Level overall = Level::kInfo;
  bool to_stdout = true;
  // Empty: no file sink.
  std::filesystem::path file;
  std::uint64_t file_limit = kDefaultFileLimit;
};

// Installs the sinks. May be called again (tests do) to replace them.
void install_log(const Settings& settings);
// Removes every sink: records are dropped again.
void uninstall_log();
bool log_installed();

// Whether a record at this level and target would pass the filters.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// The line as the sinks write it, without its line feed: exposed for tests.
std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level,
                        std::string_view message);

template <class... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format,
            Args&&... args) {
  if (enabled(level, target)) {
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
  }
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  record(Level::kError, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  record(Level::kWarn, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  record(Level::kInfo, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  record(Level::kDebug, target, f, std::forward<Args>(a)...);
}

}  // namespace pexil::log
