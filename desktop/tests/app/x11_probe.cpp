/*
 * Talks to the X server named by DISPLAY through one connection, opened in the constructor and
 * closed in the destructor; every method casts the stored opaque pointer back to a Display.
 * Finding a window walks the tree from the root down three levels, matching the _NET_WM_PID
 * property and a viewable state, and polls every 50 ms until a deadline. Capture reads the
 * window's pixels with XGetImage and flattens them over white into 0xRRGGBB values, which the
 * Image methods count or write as a PPM. The remaining methods read size hints, title and depth,
 * or send requests and flush them at once.
 */
#include "x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace pexil::testing {
namespace {

Display* as_display(void* d) {
  return static_cast<Display*>(d);
}

// A window that goes away between two requests must not end the test process.
int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

// The atom is looked up with only_if_exists set, so if no client ever interned _NET_WM_PID the
// atom is None, no window can carry it, and the search stops early.
std::optional<pid_t> window_pid(Display* display, Window window) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) {
    return std::nullopt;
  }
  Atom type;
  int format;
  unsigned long items, remaining;
  unsigned char* data = nullptr;
  std::optional<pid_t> pid;
  // Asks for exactly one 32-bit CARDINAL item; any other type, count or format leaves pid empty,
  // so a window that does not advertise a pid never matches.
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &items, &remaining, &data) == Success &&
      data != nullptr && items == 1 && format == 32) {
    // For format 32, Xlib hands each item back as a C long in memory, which is why the buffer is
    // read as unsigned long and not as a 32-bit integer.
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  // The buffer is freed whether or not the property matched.
  if (data != nullptr) {
    XFree(data);
  }
  return pid;
}

// IsViewable needs the window and all its ancestors mapped; the size test also passes over a 1×1
// window of the same process.
bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable && attributes.width > 1 && attributes.height > 1;
}

// Searches the root's children and, for window managers that reparent, their children.
std::optional<Window> find_window(Display* display, pid_t pid, Window parent, int depth) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root_return, &parent_return, &children, &count) == 0) {
    return std::nullopt;
  }
  // The children are copied and the Xlib array freed before recursing, so the early returns below
  // leak nothing.
  std::vector<Window> list(children, children + count);
  if (children != nullptr) {
    XFree(children);
  }
  for (Window child : list) {
    // Each child is tested before its own subtree, and the first match in XQueryTree's order wins.
    if (window_pid(display, child) == pid && viewable(display, child)) {
      return child;
    }
    if (depth > 0) {
      if (auto found = find_window(display, pid, child, depth - 1)) {
        return found;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void pause_briefly() {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

X11Probe::X11Probe() {
  XSetErrorHandler(ignore_errors);
  display_ = XOpenDisplay(nullptr);
}

X11Probe::~X11Probe() {
  if (display_ != nullptr) {
    XCloseDisplay(as_display(display_));
  }
}

std::optional<unsigned long> X11Probe::wait_for_window(pid_t pid, std::chrono::milliseconds limit) {
  Display* display = as_display(display_);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Depth 2 from the root checks the root's children, their children and the level below that,
    // then stops.
    if (auto window = find_window(display, pid, DefaultRootWindow(display), 2)) {
      return *window;
    }
    pause_briefly();
  }
  return std::nullopt;
}

std::optional<WindowGeometry> X11Probe::geometry(unsigned long window) {
  Display* display = as_display(display_);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) {
    return std::nullopt;
  }
  int x = 0, y = 0;
  Window child;
  // Translating the window's origin (0, 0) into root coordinates gives the client area's screen
  // position even inside a window manager's frame, where the attributes' x and y are relative to
  // the parent; if the translation fails, x and y stay 0.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return WindowGeometry{x, y, attributes.width, attributes.height};
}

std::optional<Image> X11Probe::capture(unsigned long window) {
  Display* display = as_display(display_);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) {
    return std::nullopt;
  }
  XImage* ximage = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (ximage == nullptr) {
    return std::nullopt;
  }
  // Only a 32-bit visual is read as having alpha in the top byte; any other depth counts as
  // opaque.
  const bool has_alpha = attributes.depth == 32;
  Image image{attributes.width, attributes.height, {}};
  image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      unsigned long pixel = XGetPixel(ximage, x, y);
      std::uint32_t alpha = has_alpha ? (pixel >> 24) & 0xff : 0xff;
      std::uint32_t out = 0;
      for (int shift : {16, 8, 0}) {
        // Premultiplied colour over white.
        std::uint32_t channel = ((pixel >> shift) & 0xff) + (0xff - alpha);
        out |= std::min<std::uint32_t>(channel, 0xff) << shift;
      }
      image.rgb.push_back(out);
    }
  }
  XDestroyImage(ximage);
  return image;
}

// Stops as soon as the set reaches cap, so the result is at most cap for a positive cap; an empty
// image gives 0, and a cap of 0 still gives 1 for any non-empty image.
int Image::distinct_colours(int cap) const {
  std::set<std::uint32_t> colours;
  for (std::uint32_t pixel : rgb) {
    colours.insert(pixel);
    if (static_cast<int>(colours.size()) >= cap) {
      break;
    }
  }
  return static_cast<int>(colours.size());
}

bool Image::write_ppm(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  // P6 header with maxval 255, then three bytes per pixel in row order with no padding.
  out << "P6\n" << width << " " << height << "\n255\n";
  for (std::uint32_t pixel : rgb) {
    char bytes[3] = {static_cast<char>((pixel >> 16) & 0xff),
                     static_cast<char>((pixel >> 8) & 0xff), static_cast<char>(pixel & 0xff)};
    out.write(bytes, 3);
  }
  // The stream state reports a failed open or a failed write.
  return static_cast<bool>(out);
}

std::optional<std::pair<int, int>> X11Probe::minimum_size(unsigned long window) {
  XSizeHints hints{};
  long supplied = 0;
  // Without the PMinSize flag the min_width and min_height fields carry nothing, so no size is
  // reported.
  if (XGetWMNormalHints(as_display(display_), window, &hints, &supplied) == 0 ||
      (hints.flags & PMinSize) == 0) {
    return std::nullopt;
  }
  return std::pair{hints.min_width, hints.min_height};
}

std::string X11Probe::title(unsigned long window) {
  Display* display = as_display(display_);
  // Tries _NET_WM_NAME before WM_NAME and returns the first non-empty text.
  for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
    Atom atom = XInternAtom(display, property, False);
    Atom type;
    int format;
    unsigned long items, remaining;
    unsigned char* data = nullptr;
    std::string text;
    // The length is counted in 32-bit units, so at most 4096 bytes are read; only 8-bit data is
    // taken, where items is the byte count.
    if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format,
                           &items, &remaining, &data) == Success &&
        data != nullptr && format == 8) {
      text.assign(reinterpret_cast<char*>(data), items);
    }
    if (data != nullptr) {
      XFree(data);
    }
    if (!text.empty()) {
      return text;
    }
  }
  return {};
}

int X11Probe::depth(unsigned long window) {
  XWindowAttributes attributes;
  // A window whose attributes cannot be read reports depth 0.
  if (XGetWindowAttributes(as_display(display_), window, &attributes) == 0) {
    return 0;
  }
  return attributes.depth;
}

void X11Probe::move_resize(unsigned long window, int x, int y, int width, int height) {
  Display* display = as_display(display_);
  XMoveResizeWindow(display, window, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  // Flushing sends the request at once; it does not wait for the window manager to apply it, which
  // is what wait_for_geometry is for.
  XFlush(display);
}

// Builds the ClientMessage a window manager sends for a close button: type WM_PROTOCOLS, first
// data word the WM_DELETE_WINDOW atom, second the timestamp; with NoEventMask it goes to the
// client that created the window.
void X11Probe::request_close(unsigned long window) {
  Display* display = as_display(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace pexil::testing
