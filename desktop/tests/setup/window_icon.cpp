/*
 * Opens its own X display connection, reads the first two 32-bit values of the window's
 * _NET_WM_ICON property (the first image's width and height), frees the data and closes the
 * connection; the result is nullopt when no display opens or the property is missing, of another
 * format or too short.
 */
#include "window_icon.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace pexil::testing {

std::optional<std::pair<long, long>> window_icon_size(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return std::nullopt;
  }
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::pair<long, long>> size;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False,
                         XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      data != nullptr && format == 32 && items == 2) {
    const long* values = reinterpret_cast<const long*>(data);
    size.emplace(values[0], values[1]);
  }
  if (data != nullptr) {
    XFree(data);
  }
  XCloseDisplay(display);
  return size;
}

}  // namespace pexil::testing
