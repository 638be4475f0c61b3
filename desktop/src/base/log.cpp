/*
 * Keeps one process-wide set of sinks behind a mutex. install_log opens the file sink and
 * publishes the overall level and the installed flag as atomics, so enabled can filter a record
 * without the lock and before it is formatted. write then formats the line and, under the lock,
 * sends it to standard output and the file, deleting and restarting the file when a line would
 * carry it past the size limit.
 */
#include "base/log.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

namespace pexil::log {
namespace {

// One small sink set instead of a logging library's: the line format, the upper-case level
// names and the delete-and-restart size rule are all ours, so a library would be overridden
// in every part that matters.
struct Sinks {
  std::mutex mutex;
  Settings settings;
  std::FILE* file = nullptr;
  std::uint64_t file_size = 0;
};

Sinks& sinks() {
  static Sinks instance;
  return instance;
}

std::atomic<bool> g_installed{false};
std::atomic<int> g_overall{static_cast<int>(Level::kInfo)};

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kTrace:
      return "TRACE";
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

bool is_shell_layer(std::string_view target) {
  return target.starts_with("pexil_shell::");
}

void close_file(Sinks& s) {
  if (s.file != nullptr) {
    std::fclose(s.file);
    s.file = nullptr;
  }
  s.file_size = 0;
}

void open_file(Sinks& s) {
  // Opens for appending, with glibc's "e" flag for close-on-exec; the existing file's size is read
  // so that it counts toward the limit.
  s.file = std::fopen(s.settings.file.c_str(), "abe");
  s.file_size = 0;
  if (s.file != nullptr) {
    std::error_code ec;
    auto size = std::filesystem::file_size(s.settings.file, ec);
    // If the size can't be read, the file counts as empty, so the next line never triggers a
    // restart.
    s.file_size = ec ? 0 : size;
  }
}

}  // namespace

std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level,
                        std::string_view message) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target,
                     level_name(level), message);
}

void install_log(const Settings& settings) {
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  close_file(s);
  s.settings = settings;
  if (!settings.file.empty()) {
    std::error_code ec;
    // Errors are ignored: if the directory can't be made, fopen fails and only the standard output
    // sink works.
    std::filesystem::create_directories(settings.file.parent_path(), ec);
    auto size = std::filesystem::file_size(settings.file, ec);
    if (!ec && size >= settings.file_limit) {
      std::filesystem::remove(settings.file, ec);
    }
    open_file(s);
  }
  g_overall.store(static_cast<int>(settings.overall));
  g_installed.store(true);
}

void uninstall_log() {
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  g_installed.store(false);
  close_file(s);
}

bool log_installed() {
  return g_installed.load();
}

bool enabled(Level level, std::string_view target) {
  if (!g_installed.load(std::memory_order_relaxed)) {
    return false;
  }
  int minimum = g_overall.load(std::memory_order_relaxed);
  // Shell-layer targets are raised to at least warn: with an overall level of debug, an info
  // record from the web-view target is dropped while warn passes.
  if (is_shell_layer(target) && minimum < static_cast<int>(Level::kWarn)) {
    minimum = static_cast<int>(Level::kWarn);
  }
  return static_cast<int>(level) >= minimum;
}

void write(Level level, std::string_view target, std::string_view message) {
  std::string line = format_line(std::time(nullptr), target, level, message);
  line.push_back('\n');

  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  // Checked again under the lock, because enabled read the flag without it and uninstall_log may
  // have closed the file since.
  if (!g_installed.load()) {
    return;
  }
  if (s.settings.to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (!s.settings.file.empty()) {
    // A line that would carry a non-empty file past the limit starts a new file instead.
    if (s.file != nullptr && s.file_size > 0 && s.file_size + line.size() > s.settings.file_limit) {
      close_file(s);
      std::error_code ec;
      std::filesystem::remove(s.settings.file, ec);
      open_file(s);
    }
    if (s.file != nullptr) {
      std::fwrite(line.data(), 1, line.size(), s.file);
      std::fflush(s.file);
      s.file_size += line.size();
    }
  }
}

}  // namespace pexil::log
