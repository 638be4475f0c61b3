#pragma once
// The process's panic hook: every panic is logged under the library's target and then
// reported by the hook that was installed before (the report on standard error).

#include "base/panic.hpp"

namespace pexil::app {

// The line the hook logs: "PANIC at file:line:column: message".
std::string panic_log_line(const PanicInfo& info);

// Replaces the process's panic hook, keeping the previous one for the new hook to call.
void install_panic_hook();

}  // namespace pexil::app
