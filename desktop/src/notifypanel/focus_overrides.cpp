/*
 * Patches two runtime methods so that the facility's panel class refuses to become the key window
 * and views inside a panel accept the first mouse click. install_focus_overrides runs once per
 * guard, records the runtime, publishes the guard in the process-wide in_effect pointer, then
 * patches both classes. The acceptsFirstMouse: replacement reads in_effect on every call to reach
 * the runtime, the NSPanel class and the saved previous implementation.
 */
#include "notifypanel/focus_overrides.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"

namespace pexil::notifypanel {
namespace {

using shell::ClassRef;
using shell::Implementation;
using shell::MethodRef;
using shell::ObjectRuntime;
using shell::SelectorRef;

// The guard whose installation the replacements read: the latest to run. Process-wide, as
// the runtime's classes are.
std::atomic<FocusOverrides*> in_effect{nullptr};

// For classes the overrides cannot work without: a missing one ends the process through panic
// instead of returning null.
ClassRef required_class(ObjectRuntime& runtime, std::string_view name) {
  ClassRef found = runtime.find_class(name);
  if (found == nullptr) {
    panic(std::string("the object runtime has no class ") + std::string(name));
  }
  return found;
}

}  // namespace

FocusOverrides::~FocusOverrides() {
  FocusOverrides* self = this;
  // The exchange clears in_effect only while it still points at this guard, so destroying an older
  // guard leaves a newer installation readable.
  in_effect.compare_exchange_strong(self, nullptr);
}

FocusOverrides& process_focus_overrides() {
  static FocusOverrides overrides;
  return overrides;
}

void FocusOverrides::override_panel_class(ObjectRuntime& runtime,
                                          std::string_view panel_class_name) {
  ClassRef panel_class = runtime.find_class(panel_class_name);
  if (panel_class == nullptr) {
    log::warn(log::kNotifyPanel,
              "the panel class {} is not registered; skipping its focus overrides",
              panel_class_name);
    return;
  }
  // The selector is registered on first use and reused by later calls on the same guard.
  if (can_become_key_ == nullptr) {
    can_become_key_ = runtime.register_selector("canBecomeKeyWindow");
  }
  MethodRef method = runtime.instance_method(panel_class, can_become_key_);
  // A missing panel class or method only logs and returns; the NSView override still runs after
  // it.
  if (method == nullptr) {
    log::warn(log::kNotifyPanel, "canBecomeKeyWindow not found on the panel class {}; skipping",
              panel_class_name);
    return;
  }
  runtime.set_implementation(method, cannot_become_key);
}

void FocusOverrides::override_view_class(ObjectRuntime& runtime) {
  if (view_ == nullptr) {
    view_ = required_class(runtime, "NSView");
  }
  if (accepts_first_mouse_ == nullptr) {
    accepts_first_mouse_ = runtime.register_selector("acceptsFirstMouse:");
  }
  MethodRef method = runtime.instance_method(view_, accepts_first_mouse_);
  if (method == nullptr) {
    log::warn(log::kNotifyPanel, "{}", kNoFirstMouseLine);
    return;
  }
  // The slot is filled before the replacement can run, so the replacement never finds it
  // empty while a previous implementation exists.
  previous_accepts_first_mouse_.store(runtime.implementation(method));
  runtime.set_implementation(method, accepts_first_mouse);
}

void install_focus_overrides(FocusOverrides& overrides, ObjectRuntime& runtime,
                             std::string_view panel_class_name) {
  // installed_ is set before either patch, so a skipped or partial patch is never retried by later
  // conversions.
  if (overrides.installed_) {
    return;
  }
  overrides.installed_ = true;
  overrides.runtime_ = &runtime;
  // Published before patching, so the replacement finds this guard and its runtime_ from its first
  // call.
  in_effect.store(&overrides);
  overrides.override_panel_class(runtime, panel_class_name);
  overrides.override_view_class(runtime);
}

bool cannot_become_key(shell::ObjectRef, SelectorRef, const void*) {
  return false;
}

bool accepts_first_mouse(shell::ObjectRef self, SelectorRef selector, const void* event) {
  FocusOverrides* overrides = in_effect.load();
  if (overrides == nullptr) {
    return false;
  }
  ObjectRuntime& runtime = *overrides->runtime_;
  // NSPanel is looked up on the first click rather than at installation, and its absence ends the
  // process.
  if (overrides->panel_ == nullptr) {
    overrides->panel_ = required_class(runtime, "NSPanel");
  }
  shell::ObjectRef window = runtime.send_window(self);
  // is_kind_of also matches subclasses of NSPanel, while a view with no window falls through to
  // the previous implementation.
  if (window != nullptr && runtime.is_kind_of(window, overrides->panel_)) {
    return true;
  }
  Implementation previous = overrides->previous_accepts_first_mouse_.load();
  return previous != nullptr && previous(self, selector, event);
}

}  // namespace pexil::notifypanel
