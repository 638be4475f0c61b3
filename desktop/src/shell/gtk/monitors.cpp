/*
 * Reads GDK monitor and window geometry in application pixels and reports it as JSON in physical
 * pixels by multiplying by the integer scale factor; monitor_at goes the other way, dividing a
 * physical point by the scale before comparing it with monitor rectangles.
 */
#include "shell/gtk/monitors.hpp"

#include <cmath>

namespace pexil::shell::gtk {
namespace {

using Json = nlohmann::json;

// Example: at scale 2 a monitor at x 1920 in application pixels reports x 3840.
Json position(int x, int y, int scale) {
  return Json{{"x", x * scale}, {"y", y * scale}};
}

Json size(int width, int height, int scale) {
  return Json{{"width", width * scale}, {"height", height * scale}};
}

// The frame's rectangle in GDK's application pixels; the client area before the window
// system has framed it.
GdkRectangle outer_rectangle(GtkWindow* window) {
  GdkRectangle frame{};
  // Before realization there is no GDK window, so GTK's position and size of the client area are
  // used.
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) {
    gdk_window_get_frame_extents(gdk_window, &frame);
    return frame;
  }
  gtk_window_get_position(window, &frame.x, &frame.y);
  gtk_window_get_size(window, &frame.width, &frame.height);
  return frame;
}

}  // namespace

Json monitor_json(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  GdkRectangle work_area{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // The model string may be null, which becomes JSON null for "name".
  const char* model = gdk_monitor_get_model(monitor);
  return Json{
      {"name", model ? Json(model) : Json(nullptr)},
      {"position", position(geometry.x, geometry.y, scale)},
      {"size", size(geometry.width, geometry.height, scale)},
      {"workArea",
       {{"position", position(work_area.x, work_area.y, scale)},
        {"size", size(work_area.width, work_area.height, scale)}}},
      {"scaleFactor", scale},
  };
}

GdkMonitor* monitor_of(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealized window has no GDK window and so no monitor.
  if (gdk_window == nullptr) {
    return nullptr;
  }
  return gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)), gdk_window);
}

GdkMonitor* monitor_at(GdkDisplay* display, double x, double y) {
  // GDK's scale is one for the whole display under X11; the first monitor tells it.
  int scale = 1;
  if (GdkMonitor* first = gdk_display_get_monitor(display, 0)) {
    scale = gdk_monitor_get_scale_factor(first);
  }
  // Floor keeps negative coordinates on the monitor to the left: at scale 2, x -1 gives -1 rather
  // than 0, and 3839 gives 1919.
  int gx = static_cast<int>(std::floor(x / scale));
  int gy = static_cast<int>(std::floor(y / scale));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    // Right and bottom edges are exclusive, so a point on a shared edge belongs to the monitor
    // starting there; no match yields null.
    if (gx >= geometry.x && gx < geometry.x + geometry.width && gy >= geometry.y &&
        gy < geometry.y + geometry.height) {
      return monitor;
    }
  }
  return nullptr;
}

int scale_of(GtkWindow* window) {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

Json outer_position_json(GtkWindow* window) {
  GdkRectangle frame = outer_rectangle(window);
  return position(frame.x, frame.y, scale_of(window));
}

Json outer_size_json(GtkWindow* window) {
  GdkRectangle frame = outer_rectangle(window);
  return size(frame.width, frame.height, scale_of(window));
}

}  // namespace pexil::shell::gtk
