#pragma once
// The menu-event handler: the shell calls it with the id of every activated menu item.

#include <string_view>

#include "shell/shell_handle.hpp"

namespace pexil::app {

void on_menu(const shell::ShellHandle& handle, std::string_view item_id);

}  // namespace pexil::app
