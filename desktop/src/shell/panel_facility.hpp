#pragma once
// The panel facility: turns a window into a non-activating floating panel and holds it by
// label, together with the object runtime whose classes and methods decide how panels and
// views take focus and clicks. The GTK backend implements both (shell/gtk/panel_*); nothing
// here includes GTK.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace pexil::shell {

// Handles of the object runtime; null means "none".
using ObjectRef = void*;
using ClassRef = const void*;
using SelectorRef = const void*;
using MethodRef = void*;
// A method implementation in the runtime's calling convention: the receiver, the selector and
// one argument (the event of acceptsFirstMouse:, null for methods without one).
using Implementation = bool (*)(ObjectRef self, SelectorRef selector, const void* argument);

// Class and method lookup by name and implementation replacement, as an object runtime
// offers them. Main thread only.
class ObjectRuntime {
 public:
  virtual ~ObjectRuntime() = default;
  virtual ClassRef find_class(std::string_view name) = 0;
  virtual SelectorRef register_selector(std::string_view name) = 0;
  // The class's own method or an inherited one.
  virtual MethodRef instance_method(ClassRef cls, SelectorRef selector) = 0;
  virtual Implementation implementation(MethodRef method) = 0;
  virtual void set_implementation(MethodRef method, Implementation implementation) = 0;
  // The messages `window` (the window a view is in, or null) and isKindOfClass:.
  virtual ObjectRef send_window(ObjectRef view) = 0;
  virtual bool is_kind_of(ObjectRef object, ClassRef cls) = 0;
};

// A converted window. The settings carry AppKit's values: a style mask, a window level.
class Panel {
 public:
  virtual ~Panel() = default;
  virtual void set_style_mask(std::uint64_t mask) = 0;
  virtual void set_becomes_key_only_if_needed(bool value) = 0;
  virtual void set_floating_panel(bool value) = 0;
  virtual void set_level(std::int64_t level) = 0;
  virtual void set_released_when_closed(bool value) = 0;
};

class PanelFacility {
 public:
  virtual ~PanelFacility() = default;
  // The panel held under the label, or null.
  virtual Panel* panel(std::string_view label) = 0;
  // Converts the web-view window with this label and holds it under the label.
  virtual Result<Panel*> convert(std::string_view label) = 0;
  // The class every converted window gets, registered with the runtime on the first
  // conversion.
  virtual std::string_view panel_class_name() const = 0;
  virtual ObjectRuntime& runtime() = 0;
};

}  // namespace pexil::shell
