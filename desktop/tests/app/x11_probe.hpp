#pragma once
// Looks at the test's X server directly: finds a process's top-level window, reads its
// geometry and pixels, moves it, and asks it to close as a window manager would.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pexil::testing {

struct WindowGeometry {
  int x = 0, y = 0;  // of the client area, in root coordinates
  int width = 0, height = 0;
};

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // rows from the top

  // How many distinct colours the image holds, counting up to `cap`.
  int distinct_colours(int cap) const;
  // Writes a binary PPM.
  bool write_ppm(const std::string& path) const;
};

class X11Probe {
 public:
  X11Probe();  // opens $DISPLAY; ok() tells whether that worked
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The viewable top-level window whose _NET_WM_PID is `pid`, waited for up to `limit`.
  std::optional<unsigned long> wait_for_window(pid_t pid, std::chrono::milliseconds limit);
  std::optional<WindowGeometry> geometry(unsigned long window);
  // Waits until the window's geometry satisfies the predicate, up to `limit`.
  template <class Predicate>
  std::optional<WindowGeometry> wait_for_geometry(unsigned long window, Predicate predicate,
                                                  std::chrono::milliseconds limit);
  // The window's own pixels, composited over white (a transparent window shows what lies
  // under it on screen, which under a bare X server is a black root): 0xRRGGBB per pixel.
  std::optional<Image> capture(unsigned long window);
  // The minimum size the window asks of the window manager (WM_NORMAL_HINTS).
  std::optional<std::pair<int, int>> minimum_size(unsigned long window);
  // The window's title (_NET_WM_NAME, else WM_NAME); empty when it has none.
  std::string title(unsigned long window);
  // Bits per pixel of the window's visual: 32 for a window with an alpha channel.
  int depth(unsigned long window);
  void move_resize(unsigned long window, int x, int y, int width, int height);
  // Sends WM_DELETE_WINDOW, the close request of the window's close button.
  void request_close(unsigned long window);

 private:
  void* display_ = nullptr;  // Display*, kept out of the header
};

void pause_briefly();

template <class Predicate>
std::optional<WindowGeometry> X11Probe::wait_for_geometry(unsigned long window, Predicate predicate,
                                                          std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<WindowGeometry> last;
  while (std::chrono::steady_clock::now() < deadline) {
    last = geometry(window);
    if (last && predicate(*last)) {
      return last;
    }
    pause_briefly();
  }
  return last;
}

}  // namespace pexil::testing
