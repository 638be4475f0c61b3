/*
 * Refuses non-link, Alt, Super or non-primary-button clicks, then requires a new-window request,
 * Control or Shift, and an http, https, mailto or tel prefix.
 */
#include "shell/gtk/link_click.hpp"

namespace pexil::shell::gtk {

bool opener_takes(const LinkClick& click) {
  if (!click.link_clicked || click.alt || click.super || click.button > 1) {
    return false;
  }
  if (!click.new_window_request && !click.control && !click.shift) {
    return false;
  }
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (click.address.starts_with(scheme)) {
      return true;
    }
  }
  return false;
}

}  // namespace pexil::shell::gtk
