#pragma once
// Handing work to the GLib main loop of the main thread. Each closure lives on the heap until
// GLib has run it or dropped it, and is freed by the source's destroy notify either way.

#include <functional>

namespace pexil::shell::gtk {

// Runs `task` on the main loop: at once when called on the thread that owns the main context,
// otherwise queued (g_main_context_invoke_full).
void invoke_on_main(std::function<void()> task);

// Always queued, even on the main thread: for work that must not run inside the caller's own
// callback (an exit request made from a window's close handler).
void queue_on_main(std::function<void()> task);

}  // namespace pexil::shell::gtk
