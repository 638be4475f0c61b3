#pragma once
// The program's panic model. `panic` runs the panic hook on the calling thread and then
// unwinds that thread; every thread body runs inside `run_guarded` (threads started with
// `spawn_thread` do so by themselves), which catches the unwind so that a panic ends only
// its own thread. An exception that escapes a thread body is treated as a panic too.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include "base/source_location.hpp"

namespace pexil {

struct PanicInfo {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // Empty when the payload was not text.
  std::optional<std::string> message;

  // "file:line:column"
  std::string location() const;
  // The message, or "<non-string panic payload>".
  std::string message_text() const;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the process's hook and returns the one it replaced. The initial hook is the
// default report on standard error.
PanicHook set_panic_hook(PanicHook hook);
PanicHook default_panic_hook();

// The exception that carries a panic up its thread. Only `run_guarded` catches it.
struct PanicUnwind {
  PanicInfo info;
};

[[noreturn]] void panic(std::string message, SourceLocation where = SourceLocation::current());

// Runs the hook for a panic raised some other way (an escaping exception).
void report_panic(const PanicInfo& info);

// Runs `body`; returns false when it panicked (the hook has then already run).
bool run_guarded(const std::function<void()>& body) noexcept;

}  // namespace pexil
