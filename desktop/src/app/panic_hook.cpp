#include "app/panic_hook.hpp"

#include <memory>

#include "base/log.hpp"

namespace pexil::app {

std::string panic_log_line(const PanicInfo& info) {
  return "PANIC at " + info.location() + ": " + info.message_text();
}

void install_panic_hook() {
  // Shared, so the hook stays callable however often it is copied out of the slot.
  auto previous = std::make_shared<PanicHook>();
  *previous = set_panic_hook([previous](const PanicInfo& info) {
    // Before the log is installed this records nothing, and only the previous hook reports.
    log::error(log::kLib, "{}", panic_log_line(info));
    if (*previous) {
      (*previous)(info);
    }
  });
}

}  // namespace pexil::app
