#include "shell/gtk/panel_facility.hpp"

#include "shell/gtk/panel_runtime.hpp"

namespace pexil::shell::gtk {
namespace {

constexpr std::uint64_t kTitledMask = 1 << 0;
constexpr std::uint64_t kResizableMask = 1 << 3;

GType facility_panel_type() {
  static const GType type =
      g_type_register_static_simple(panel_base_type(), kFacilityPanelClass, sizeof(GObjectClass),
                                    nullptr, sizeof(GObject), nullptr, G_TYPE_FLAG_NONE);
  return type;
}

bool facility_panel_may_become_key(ObjectRef, SelectorRef, const void*) {
  return true;
}

}  // namespace

// A converted window: the panel object attached to the GTK window, and the window's focus
// and click behaviour that the object's class decides.
class GtkPanel : public Panel {
 public:
  GtkPanel(PanelWindow target, GObject* object) : target_(target), object_(object) {
    g_object_add_weak_pointer(G_OBJECT(target_.window),
                              reinterpret_cast<gpointer*>(&target_.window));
    g_object_add_weak_pointer(G_OBJECT(target_.view), reinterpret_cast<gpointer*>(&target_.view));
    map_handler_ = g_signal_connect(target_.window, "map", G_CALLBACK(on_map), this);
    press_handler_ =
        g_signal_connect(target_.view, "button-press-event", G_CALLBACK(on_press), this);
    // The conversion's main-thread task goes on after this (settings, the focus overrides):
    // the focus rule is applied again once it has finished, before the loop turns to
    // anything else (a click among them).
    idle_ = g_idle_add_full(G_PRIORITY_HIGH, on_idle, this, nullptr);
  }

  ~GtkPanel() override {
    if (idle_ != 0) {
      g_source_remove(idle_);
    }
    if (target_.view != nullptr) {
      g_signal_handler_disconnect(target_.view, press_handler_);
      g_object_remove_weak_pointer(G_OBJECT(target_.view),
                                   reinterpret_cast<gpointer*>(&target_.view));
    }
    if (target_.window != nullptr) {
      g_signal_handler_disconnect(target_.window, map_handler_);
      g_object_remove_weak_pointer(G_OBJECT(target_.window),
                                   reinterpret_cast<gpointer*>(&target_.window));
    }
  }

  void set_style_mask(std::uint64_t mask) override {
    if (target_.window != nullptr) {
      gtk_window_set_decorated(target_.window, (mask & kTitledMask) != 0);
      if ((mask & kResizableMask) != 0) {
        gtk_window_set_resizable(target_.window, TRUE);
      } else {
        keep_size(target_.window);
      }
    }
    apply_focus_rule();
  }

  // X11 knows no "key only when a view needs keyboard input": the focus rule alone decides.
  void set_becomes_key_only_if_needed(bool) override {}

  void set_floating_panel(bool value) override {
    if (target_.window == nullptr) {
      return;
    }
    GdkWindowTypeHint hint = value ? GDK_WINDOW_TYPE_HINT_UTILITY : GDK_WINDOW_TYPE_HINT_NORMAL;
    // GTK takes a type hint only before the window is mapped; a shown window gets it on the
    // GDK window directly.
    if (gtk_widget_get_mapped(GTK_WIDGET(target_.window))) {
      gdk_window_set_type_hint(gtk_widget_get_window(GTK_WIDGET(target_.window)), hint);
    } else {
      gtk_window_set_type_hint(target_.window, hint);
    }
  }

  // Any level above the normal one (0) floats above ordinary windows.
  void set_level(std::int64_t level) override {
    if (target_.window != nullptr) {
      gtk_window_set_keep_above(target_.window, level > 0);
    }
  }

  // The shell keeps a closed window's object until the shell itself goes, so there is
  // nothing to release either way.
  void set_released_when_closed(bool) override {}

 private:
  // GTK holds a window that is not resizable at its content's natural size, which for a web
  // view is not the size the window was made with: the panel keeps the size it was given.
  static void keep_size(GtkWindow* window) {
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    if (width <= 0 || height <= 0) {
      gtk_window_set_resizable(window, FALSE);
      return;
    }
    gtk_window_set_resizable(window, TRUE);
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = width;
    fixed.min_height = fixed.max_height = height;
    gtk_window_set_geometry_hints(
        window, nullptr, &fixed,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(window, width, height);
  }

  bool can_become_key() {
    return object_runtime().send(object_, kCanBecomeKey, nullptr, /*fallback=*/true);
  }

  void apply_focus_rule() {
    if (target_.window == nullptr) {
      return;
    }
    bool key = can_become_key();
    gtk_window_set_accept_focus(target_.window, key);
    gtk_window_set_focus_on_map(target_.window, key && gtk_window_get_focus_on_map(target_.window));
  }

  static void on_map(GtkWidget*, gpointer self) {
    static_cast<GtkPanel*>(self)->apply_focus_rule();
  }

  static gboolean on_idle(gpointer self) {
    auto* panel = static_cast<GtkPanel*>(self);
    panel->idle_ = 0;
    panel->apply_focus_rule();
    return G_SOURCE_REMOVE;
  }

  // A click into a window that is not the focused one reaches the widget only when the
  // widget accepts the first mouse click; otherwise it is consumed here.
  static gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer self) {
    auto* panel = static_cast<GtkPanel*>(self);
    if (panel->target_.window == nullptr || gtk_window_is_active(panel->target_.window)) {
      return FALSE;
    }
    bool accepts = object_runtime().send(G_OBJECT(widget), kAcceptsFirstMouse, event,
                                         /*fallback=*/true);
    return accepts ? FALSE : TRUE;
  }

  PanelWindow target_;
  GObject* object_;  // owned by the window (its data), or gone with it
  gulong map_handler_ = 0;
  gulong press_handler_ = 0;
  guint idle_ = 0;
};

GtkPanelFacility::GtkPanelFacility(std::function<PanelWindow(std::string_view)> find)
    : find_(std::move(find)) {}

GtkPanelFacility::~GtkPanelFacility() = default;

Panel* GtkPanelFacility::panel(std::string_view label) {
  auto found = panels_.find(label);
  return found == panels_.end() ? nullptr : found->second.get();
}

Result<Panel*> GtkPanelFacility::convert(std::string_view label) {
  if (panel(label) != nullptr) {
    return fail("window " + std::string(label) + " is a panel already");
  }
  PanelWindow target = find_(label);
  if (target.window == nullptr || target.view == nullptr) {
    return fail("window " + std::string(label) + " not found");
  }
  GType type = facility_panel_type();
  static const bool defined = [type] {
    object_runtime().define_method(type, kCanBecomeKey, facility_panel_may_become_key);
    return true;
  }();
  (void)defined;
  GObject* object = G_OBJECT(g_object_new(type, nullptr));
  attach_panel(target.window, object);
  auto converted = std::make_unique<GtkPanel>(target, object);
  Panel* held = converted.get();
  panels_.emplace(std::string(label), std::move(converted));
  return held;
}

ObjectRuntime& GtkPanelFacility::runtime() {
  return object_runtime();
}

}  // namespace pexil::shell::gtk
