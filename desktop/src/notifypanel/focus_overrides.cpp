#include "notifypanel/focus_overrides.hpp"

#include <atomic>

#include "base/log.hpp"
#include "base/panic.hpp"

namespace pexil::notifypanel {
namespace {

using shell::ClassRef;
using shell::Implementation;
using shell::MethodRef;
using shell::ObjectRuntime;
using shell::SelectorRef;

// Process-wide, as the runtime's classes are. Written on the main thread only.
std::atomic<bool> installed{false};
// The previous acceptsFirstMouse: of NSView: written once, before the replacement is in place,
// and read on every call of the replacement.
std::atomic<Implementation> previous_accepts_first_mouse{nullptr};
std::atomic<ObjectRuntime*> overrides_runtime{nullptr};

// Classes and selectors looked up by name on first use and kept; a second lookup stores the
// same value.
struct Names {
  ClassRef view = nullptr;
  ClassRef panel = nullptr;
  SelectorRef can_become_key = nullptr;
  SelectorRef accepts_first_mouse = nullptr;
};
Names names;

ClassRef required_class(ObjectRuntime& runtime, std::string_view name) {
  ClassRef found = runtime.find_class(name);
  if (found == nullptr) {
    panic(std::string("the object runtime has no class ") + std::string(name));
  }
  return found;
}

void override_panel_class(ObjectRuntime& runtime, std::string_view panel_class_name) {
  ClassRef panel_class = runtime.find_class(panel_class_name);
  if (panel_class == nullptr) {
    log::warn(log::kNotifyPanel,
              "the panel class {} is not registered; skipping its focus overrides",
              panel_class_name);
    return;
  }
  if (names.can_become_key == nullptr) {
    names.can_become_key = runtime.register_selector("canBecomeKeyWindow");
  }
  MethodRef method = runtime.instance_method(panel_class, names.can_become_key);
  if (method == nullptr) {
    log::warn(log::kNotifyPanel, "canBecomeKeyWindow not found on the panel class {}; skipping",
              panel_class_name);
    return;
  }
  runtime.set_implementation(method, cannot_become_key);
}

void override_view_class(ObjectRuntime& runtime) {
  if (names.view == nullptr) {
    names.view = required_class(runtime, "NSView");
  }
  if (names.accepts_first_mouse == nullptr) {
    names.accepts_first_mouse = runtime.register_selector("acceptsFirstMouse:");
  }
  MethodRef method = runtime.instance_method(names.view, names.accepts_first_mouse);
  if (method == nullptr) {
    log::warn(log::kNotifyPanel, "{}", kNoFirstMouseLine);
    return;
  }
  // The slot is filled before the replacement can run, so the replacement never finds it
  // empty while a previous implementation exists.
  previous_accepts_first_mouse.store(runtime.implementation(method));
  runtime.set_implementation(method, accepts_first_mouse);
}

}  // namespace

void install_focus_overrides(ObjectRuntime& runtime, std::string_view panel_class_name) {
  if (installed.exchange(true)) {
    return;
  }
  overrides_runtime.store(&runtime);
  override_panel_class(runtime, panel_class_name);
  override_view_class(runtime);
}

bool cannot_become_key(shell::ObjectRef, SelectorRef, const void*) {
  return false;
}

bool accepts_first_mouse(shell::ObjectRef self, SelectorRef selector, const void* event) {
  ObjectRuntime* runtime = overrides_runtime.load();
  if (runtime != nullptr) {
    if (names.panel == nullptr) {
      names.panel = required_class(*runtime, "NSPanel");
    }
    shell::ObjectRef window = runtime->send_window(self);
    if (window != nullptr && runtime->is_kind_of(window, names.panel)) {
      return true;
    }
  }
  Implementation previous = previous_accepts_first_mouse.load();
  return previous != nullptr && previous(self, selector, event);
}

void reset_focus_overrides_for_testing() {
  installed.store(false);
  previous_accepts_first_mouse.store(nullptr);
  overrides_runtime.store(nullptr);
  names = Names{};
}

}  // namespace pexil::notifypanel
