/*
 * Holds the process's panic hook behind a mutex and runs it on the thread where a panic is raised,
 * then throws PanicUnwind, which run_guarded swallows. Other exceptions that reach run_guarded are
 * reported through the same hook.
 */
#include "base/panic.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <mutex>

namespace pexil {
namespace {

std::mutex g_hook_mutex;

std::string thread_name() {
  char name[32] = {};
  // A thread without a name, or one whose name can't be read, is reported as "<unnamed>".
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
    return "<unnamed>";
  }
  return name;
}

void default_report(const PanicInfo& info) {
  std::string text = "thread '" + thread_name() + "' panicked at " + info.location() + ":\n" +
                     info.message_text() + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

PanicHook& hook_slot() {
  static PanicHook hook = default_report;
  return hook;
}

}  // namespace

std::string PanicInfo::location() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

std::string PanicInfo::message_text() const {
  return message ? *message : std::string("<non-string panic payload>");
}

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_hook_mutex);
  PanicHook previous = std::move(hook_slot());
  hook_slot() = std::move(hook);
  return previous;
}

PanicHook default_panic_hook() {
  return default_report;
}

void report_panic(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    // The hook is copied under the lock and called outside it, so a hook that panics or calls
    // set_panic_hook does not deadlock on the mutex.
    hook = hook_slot();
  }
  if (hook) {
    hook(info);
  }
}

void panic(std::string message, SourceLocation where) {
  PanicInfo info{where.file_name(), where.line(), where.column(), std::move(message)};
  report_panic(info);
  throw PanicUnwind{std::move(info)};
}

bool run_guarded(const std::function<void()>& body) noexcept {
  try {
    body();
    return true;
  } catch (const PanicUnwind&) {
    return false;  // the hook ran where the panic was raised
  } catch (const std::exception& e) {
    report_panic(PanicInfo{"<exception>", 0, 0, std::string(e.what())});
    return false;
  } catch (...) {
    // A payload that is not a std::exception carries no text, so message_text gives the non-string
    // placeholder.
    report_panic(PanicInfo{"<exception>", 0, 0, std::nullopt});
    return false;
  }
}

}  // namespace pexil
