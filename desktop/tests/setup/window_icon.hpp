#pragma once
// Reads a window's icon as the window manager sees it (kept apart: Xlib's macros clash with
// GoogleTest's names).

#include <optional>
#include <utility>

namespace pexil::testing {

// The width and height of the first image of the window's _NET_WM_ICON.
std::optional<std::pair<long, long>> window_icon_size(unsigned long window);

}  // namespace pexil::testing
