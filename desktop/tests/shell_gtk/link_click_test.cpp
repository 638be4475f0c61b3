// The URL opener's default for link clicks, as a rule over the click.

#include <gtest/gtest.h>

#include "shell/gtk/link_click.hpp"

namespace pexil::shell::gtk {
namespace {

// A click is taken when it is a link click (button 1, or 0 from the keyboard) on an http, https,
// mailto or tel address in a new-window request, with neither Alt nor Super held. The middle
// button, any other scheme (the asset scheme included) and a window opened by a script are left
// alone. A same-window click is taken only with Control or Shift held.
TEST(LinkClick, TheOpenerTakesNewWindowLinksOfWebMailAndTelephoneAddresses) {
  // `click` is a left-button link click asking for a new window. Each case below changes a single
  // field of it, and `why` names that field.
  auto click = [](std::string_view address) {
    return LinkClick{
        .new_window_request = true, .link_clicked = true, .button = 1, .address = address};
  };
  struct Case {
    LinkClick click;
    bool taken;
    const char* why;
  } cases[] = {
      {click("https://example.org/"), true, "target _blank"},
      {click("http://localhost:8000/"), true, "http"},
      {click("mailto:ann@example.org"), true, "mail"},
      {click("tel:+123"), true, "telephone"},
      {click("file:///etc/passwd"), false, "another scheme"},
      {click("pexil://localhost/index.html"), false, "the asset scheme"},
      {[&] {
         auto c = click("mailto:a@b");
         c.button = 0;
         return c;
       }(),
       true, "keyboard"},
      {[&] {
         auto c = click("mailto:a@b");
         c.button = 2;
         return c;
       }(),
       false, "middle button"},
      {[&] {
         auto c = click("mailto:a@b");
         c.alt = true;
         return c;
       }(),
       false, "Option held"},
      {[&] {
         auto c = click("mailto:a@b");
         c.super = true;
         return c;
       }(),
       false, "Command held"},
      {[&] {
         auto c = click("mailto:a@b");
         c.link_clicked = false;
         return c;
       }(),
       false, "no link (a script opened it)"},
      {[&] {
         auto c = click("mailto:a@b");
         c.new_window_request = false;
         return c;
       }(),
       false, "same window"},
      {[&] {
         auto c = click("mailto:a@b");
         c.new_window_request = false;
         c.control = true;
         return c;
       }(),
       true, "Control held"},
      {[&] {
         auto c = click("https://a/");
         c.new_window_request = false;
         c.shift = true;
         return c;
       }(),
       true, "Shift held"},
  };
  for (const auto& c : cases) {
    // Streaming `why` names the case that failed.
    EXPECT_EQ(opener_takes(c.click), c.taken) << c.why;
  }
}

}  // namespace
}  // namespace pexil::shell::gtk
