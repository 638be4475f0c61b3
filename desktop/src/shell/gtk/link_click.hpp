#pragma once
// The URL opener's default for link clicks: a click in a page on a link that opens a new
// window (target "_blank", or Control or Shift held), made with the primary button while
// neither Command nor Option is held (Super/Meta and Alt here), whose address is a web, mail
// or telephone address, goes to the system's default handler instead of a window. A click
// the page handled itself never becomes a navigation, so it never comes here.

#include <string_view>

namespace pexil::shell::gtk {

struct LinkClick {
  bool new_window_request = false;  // WebKit asks for a new window
  bool link_clicked = false;        // the navigation comes from activating a link
  unsigned button = 0;              // 1: primary; 0: no mouse (a link activated by keyboard)
  bool control = false, shift = false, alt = false, super = false;
  std::string_view address;
};

// Whether the opener takes the click's address.
bool opener_takes(const LinkClick& click);

}  // namespace pexil::shell::gtk
