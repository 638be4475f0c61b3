/*
 * Implements the shell's object runtime on GLib's type system: a ClassRef carries a GType value, a
 * SelectorRef carries the GQuark of the selector's name, and a method is a heap Method record
 * stored as type qdata under that quark. Lookup walks from a type up through its parents, so a
 * method defined on a base type answers for every subtype that has none of its own.
 * panel_base_type registers PexilPanel once and installs the default canBecomeKeyWindow on it and
 * acceptsFirstMouse: on GtkWidget. A panel object is attached to its window as window data, and
 * send_window answers a view's toplevel with that panel when one is attached.
 */
#include "shell/gtk/panel_runtime.hpp"

#include <cstdint>
#include <string>

namespace pexil::shell::gtk {
namespace {

// attach_panel and panel_of must use this same key, or a window's panel is never found.
constexpr char kPanelKey[] = "pexil-panel";

// The record a MethodRef points at; set_implementation writes into it, so the change reaches every
// type that finds this record through its parents.
struct Method {
  Implementation implementation;
};

// No allocation: the GType value itself travels in the pointer-sized handle, and class_ref turns
// type 0 into null.
GType type_of(ClassRef cls) {
  return static_cast<GType>(reinterpret_cast<std::uintptr_t>(cls));
}

ClassRef class_ref(GType type) {
  return reinterpret_cast<ClassRef>(static_cast<std::uintptr_t>(type));
}

GQuark quark_of(SelectorRef selector) {
  return static_cast<GQuark>(reinterpret_cast<std::uintptr_t>(selector));
}

// Default for PexilPanel: every panel may take focus until the facility replaces this
// implementation.
bool panels_may_become_key(ObjectRef, SelectorRef, const void*) {
  return true;
}

bool x11_delivers_first_click(ObjectRef, SelectorRef, const void*) {
  return true;
}

}  // namespace

GType panel_base_type() {
  // A function-local static, so the type is registered and its default methods installed only on
  // the first call.
  static const GType type = [] {
    GType registered =
        g_type_register_static_simple(G_TYPE_OBJECT, kPanelTypeName, sizeof(GObjectClass), nullptr,
                                      sizeof(GObject), nullptr, G_TYPE_FLAG_NONE);
    object_runtime().define_method(registered, kCanBecomeKey, panels_may_become_key);
    // Defined on GtkWidget, not on the panel type, so every widget class inherits it through
    // instance_method's walk over parents.
    object_runtime().define_method(GTK_TYPE_WIDGET, kAcceptsFirstMouse, x11_delivers_first_click);
    return registered;
  }();
  return type;
}

void attach_panel(GtkWindow* window, GObject* panel) {
  // The window takes over the caller's reference: g_object_unref runs when the data is replaced or
  // the window is finalized.
  g_object_set_data_full(G_OBJECT(window), kPanelKey, panel, g_object_unref);
}

GObject* panel_of(GtkWindow* window) {
  return static_cast<GObject*>(g_object_get_data(G_OBJECT(window), kPanelKey));
}

GtkObjectRuntime& object_runtime() {
  static GtkObjectRuntime runtime;
  return runtime;
}

ClassRef GtkObjectRuntime::find_class(std::string_view name) {
  if (name == "NSView") {
    (void)panel_base_type();  // the widgets' methods come with the runtime's own classes
    return class_ref(GTK_TYPE_WIDGET);
  }
  if (name == "NSPanel") {
    return class_ref(panel_base_type());
  }
  // Any other name goes to GLib's registry; an unregistered name gives type 0 and so null.
  GType type = g_type_from_name(std::string(name).c_str());
  return type == 0 ? nullptr : class_ref(type);
}

SelectorRef GtkObjectRuntime::register_selector(std::string_view name) {
  return reinterpret_cast<SelectorRef>(
      static_cast<std::uintptr_t>(g_quark_from_string(std::string(name).c_str())));
}

MethodRef GtkObjectRuntime::instance_method(ClassRef cls, SelectorRef selector) {
  // The nearest definition wins: a subtype of PexilPanel with no qdata of its own falls through to
  // PexilPanel's record; past the root, g_type_parent gives 0 and the loop ends.
  for (GType type = type_of(cls); type != 0; type = g_type_parent(type)) {
    if (auto* method = static_cast<Method*>(g_type_get_qdata(type, quark_of(selector)))) {
      return method;
    }
  }
  return nullptr;
}

Implementation GtkObjectRuntime::implementation(MethodRef method) {
  // No check of the handle: it must come from instance_method, which only hands out Method
  // records.
  return static_cast<Method*>(method)->implementation;
}

void GtkObjectRuntime::set_implementation(MethodRef method, Implementation implementation) {
  static_cast<Method*>(method)->implementation = implementation;
}

ObjectRef GtkObjectRuntime::send_window(ObjectRef view) {
  if (view == nullptr || !GTK_IS_WIDGET(view)) {
    return nullptr;
  }
  // A widget with no window ancestor is its own toplevel, so the result still has to be checked
  // for a window.
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(toplevel)) {
    return nullptr;
  }
  // A converted window answers with its panel object, as a window of the panel's class.
  GObject* panel = panel_of(GTK_WINDOW(toplevel));
  return panel != nullptr ? static_cast<ObjectRef>(panel) : static_cast<ObjectRef>(toplevel);
}

bool GtkObjectRuntime::is_kind_of(ObjectRef object, ClassRef cls) {
  return object != nullptr && G_IS_OBJECT(object) &&
         g_type_is_a(G_OBJECT_TYPE(object), type_of(cls));
}

bool GtkObjectRuntime::send(GObject* receiver, std::string_view selector, const void* argument,
                            bool fallback) {
  SelectorRef registered = register_selector(selector);
  MethodRef method = instance_method(class_ref(G_OBJECT_TYPE(receiver)), registered);
  // No definition anywhere up the chain: the caller's default answers.
  if (method == nullptr) {
    return fallback;
  }
  return implementation(method)(receiver, registered, argument);
}

void GtkObjectRuntime::define_method(GType type, std::string_view selector,
                                     Implementation implementation) {
  GQuark quark = quark_of(register_selector(selector));
  auto* method = static_cast<Method*>(g_type_get_qdata(type, quark));
  if (method == nullptr) {
    // Types live as long as the process, and so do their methods.
    method = new Method{implementation};
    g_type_set_qdata(type, quark, method);
    return;
  }
  // Redefining keeps the same record, so a MethodRef fetched earlier sees the new implementation.
  method->implementation = implementation;
}

}  // namespace pexil::shell::gtk
