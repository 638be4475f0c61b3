#pragma once
// The focus overrides of panels, installed once per process by the first successful
// conversion and never undone: panels of the facility's class refuse to become the key
// window, and views inside any panel take the first mouse click.

#include <string_view>

#include "shell/panel_facility.hpp"

namespace pexil::notifypanel {

inline constexpr char kNoFirstMouseLine[] = "acceptsFirstMouse: not found on NSView — skipping";

// Runs its body at most once per process, whatever the outcome; main thread only. The
// runtime must live as long as the process uses the overrides.
void install_focus_overrides(shell::ObjectRuntime& runtime, std::string_view panel_class_name);

// The replacement canBecomeKeyWindow of the facility's panel class: always false.
bool cannot_become_key(shell::ObjectRef self, shell::SelectorRef selector, const void* argument);

// The replacement acceptsFirstMouse: of NSView: true for a view in a panel, otherwise what
// the previous implementation answers (false when there was none).
bool accepts_first_mouse(shell::ObjectRef self, shell::SelectorRef selector, const void* event);

// Forgets the installation, for tests that each need a process as it starts.
void reset_focus_overrides_for_testing();

}  // namespace pexil::notifypanel
