#include "app/menu.hpp"

namespace pexil::app {

void on_menu(const shell::ShellHandle&, std::string_view) {}

}  // namespace pexil::app
