#pragma once
// The navigation filter registered as "link-router": asked before every navigation of a
// web view whether it may start.

#include <string_view>

#include "shell/application.hpp"
#include "shell/shell_handle.hpp"

namespace pexil::app {

inline constexpr std::string_view kNavigationFilterName = "link-router";

shell::Navigation link_router(const shell::ShellHandle& handle, std::string_view address);

}  // namespace pexil::app
