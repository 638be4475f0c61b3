// Accelerators of the application menu in GTK's notation.

#include <gtest/gtest.h>

#include "shell/gtk/menu_bar.hpp"

namespace pexil::shell::gtk {
namespace {

TEST(GtkAccelerator, WritesCommandOrControlAsGtksPrimaryModifier) {
  EXPECT_EQ(gtk_accelerator("CmdOrCtrl+W"), "<Primary>w");
  EXPECT_EQ(gtk_accelerator("CommandOrControl+Shift+Q"), "<Primary><Shift>q");
  EXPECT_EQ(gtk_accelerator("Alt+F4"), "<Alt>F4");
  EXPECT_EQ(gtk_accelerator(""), "");
  EXPECT_EQ(gtk_accelerator("Hyper+W"), "");
}

}  // namespace
}  // namespace pexil::shell::gtk
