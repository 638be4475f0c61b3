#pragma once
// Monitors and window geometry as the window commands report them: physical pixels, with
// the scale factor that turns them into logical ones.

#include <optional>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace pexil::shell::gtk {

// {"name", "position": {x, y}, "size": {width, height}, "workArea": {"position", "size"},
//  "scaleFactor"}
nlohmann::json monitor_json(GdkMonitor* monitor);

// The monitor that holds the window's centre; nothing before the window is realized.
GdkMonitor* monitor_of(GtkWindow* window);
// The monitor at a point given in physical pixels, or nothing.
GdkMonitor* monitor_at(GdkDisplay* display, double x, double y);

// The window's scale factor (GDK's application pixels to physical ones).
int scale_of(GtkWindow* window);

// Outer geometry in physical pixels: the frame the window system draws included.
nlohmann::json outer_position_json(GtkWindow* window);
nlohmann::json outer_size_json(GtkWindow* window);

}  // namespace pexil::shell::gtk
