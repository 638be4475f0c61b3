#pragma once
// The focus overrides of panels, installed once per process by the first successful
// conversion and never undone: panels of the facility's class refuse to become the key
// window, and views inside any panel take the first mouse click.

#include <atomic>
#include <string_view>

#include "shell/panel_facility.hpp"

namespace pexil::notifypanel {

inline constexpr char kNoFirstMouseLine[] = "acceptsFirstMouse: not found on NSView — skipping";

// The run-once guard of the installation, with what the replacements read once it ran. The
// program installs through the process's own (`process_focus_overrides`); a test owns one
// for each runtime double it installs into.
class FocusOverrides {
 public:
  FocusOverrides() = default;
  FocusOverrides(const FocusOverrides&) = delete;
  FocusOverrides& operator=(const FocusOverrides&) = delete;
  // The replacements stop reading this one (they answer as if nothing were installed).
  ~FocusOverrides();

 private:
  friend void install_focus_overrides(FocusOverrides& overrides, shell::ObjectRuntime& runtime,
                                      std::string_view panel_class_name);
  friend bool accepts_first_mouse(shell::ObjectRef self, shell::SelectorRef selector,
                                  const void* event);
  void override_panel_class(shell::ObjectRuntime& runtime, std::string_view panel_class_name);
  void override_view_class(shell::ObjectRuntime& runtime);

  // Written on the main thread only.
  bool installed_ = false;
  // The previous acceptsFirstMouse: of NSView: written once, before the replacement is in
  // place, and read on every call of the replacement.
  std::atomic<shell::Implementation> previous_accepts_first_mouse_{nullptr};
  shell::ObjectRuntime* runtime_ = nullptr;
  // Looked up by name on first use and kept; a second lookup stores the same value.
  shell::ClassRef view_ = nullptr;
  shell::ClassRef panel_ = nullptr;
  shell::SelectorRef can_become_key_ = nullptr;
  shell::SelectorRef accepts_first_mouse_ = nullptr;
};

// The guard of the process, as the runtime's classes are process-wide.
FocusOverrides& process_focus_overrides();

// Runs its body at most once per guard, whatever the outcome; main thread only. The runtime
// must live as long as the process uses the overrides.
void install_focus_overrides(FocusOverrides& overrides, shell::ObjectRuntime& runtime,
                             std::string_view panel_class_name);

// The replacement canBecomeKeyWindow of the facility's panel class: always false.
bool cannot_become_key(shell::ObjectRef self, shell::SelectorRef selector, const void* argument);

// The replacement acceptsFirstMouse: of NSView: true for a view in a panel, otherwise what
// the previous implementation answers (false when there was none).
bool accepts_first_mouse(shell::ObjectRef self, shell::SelectorRef selector, const void* event);

}  // namespace pexil::notifypanel
