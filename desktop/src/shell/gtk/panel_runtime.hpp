#pragma once
// The object runtime of the GTK shell, built on GLib's type system: classes are GTypes found
// by name, methods are kept per type (GType qdata keyed by the selector's quark) and
// inherited along the type's parents, and replacing a method's implementation acts for every
// instance of the type and its subtypes. AppKit's names map onto GTK: "NSView" is GtkWidget,
// "NSPanel" is PexilPanel, the class of every panel.
//
// Methods the shell consults: "canBecomeKeyWindow" of a panel (whether it may take keyboard
// focus) and "acceptsFirstMouse:" of the widget a click lands on while its window is not the
// focused one (whether the click reaches it). Their implementations before any replacement:
// a panel may take focus, and X11 hands every click to the window under the pointer.

#include <string_view>

#include <gtk/gtk.h>

#include "shell/panel_facility.hpp"

namespace pexil::shell::gtk {

inline constexpr char kPanelTypeName[] = "PexilPanel";
inline constexpr char kCanBecomeKey[] = "canBecomeKeyWindow";
inline constexpr char kAcceptsFirstMouse[] = "acceptsFirstMouse:";

class GtkObjectRuntime : public ObjectRuntime {
 public:
  ClassRef find_class(std::string_view name) override;
  SelectorRef register_selector(std::string_view name) override;
  MethodRef instance_method(ClassRef cls, SelectorRef selector) override;
  Implementation implementation(MethodRef method) override;
  void set_implementation(MethodRef method, Implementation implementation) override;
  ObjectRef send_window(ObjectRef view) override;
  bool is_kind_of(ObjectRef object, ClassRef cls) override;

  // Sends a BOOL message to a GObject: the implementation its class has for the selector, or
  // `fallback` when it has none.
  bool send(GObject* receiver, std::string_view selector, const void* argument, bool fallback);

  // Gives a type its own method for the selector.
  void define_method(GType type, std::string_view selector, Implementation implementation);
};

// The process's runtime: GLib's types are process-wide, and so are their methods.
GtkObjectRuntime& object_runtime();

// The base type of every panel (AppKit's NSPanel): a GObject that stands for the window it is
// attached to. Registered on first use.
GType panel_base_type();

// Gives the window its panel object, which the window then owns.
void attach_panel(GtkWindow* window, GObject* panel);
// The panel object attached to a window, or null.
GObject* panel_of(GtkWindow* window);

}  // namespace pexil::shell::gtk
