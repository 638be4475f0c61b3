#pragma once
// The navigation filter registered as "link-router": asked before every navigation of a
// web view (pages, frames and new-window requests; downloads are not asked) whether it may
// start. It keeps web views on the application's own pages, local development servers and
// page-internal addresses, and hands every other web address to the pages instead.

#include <array>
#include <string>
#include <string_view>

#include "shell/application.hpp"
#include "shell/shell_handle.hpp"

namespace pexil::app {

inline constexpr std::string_view kNavigationFilterName = "link-router";
inline constexpr std::string_view kOpenExternalLinkEvent = "open-external-link";

// What the filter makes of an address text.
enum class LinkRoute {
  kInternal,  // begins with an allowed prefix: proceeds
  kExternal,  // another http or https address: cancelled and sent to the pages
  kOther,     // any other scheme (mailto:, tel:, the command scheme, …): proceeds
};

// The eight allowed prefixes, three of them built from the asset scheme's name.
std::array<std::string, 8> allowed_prefixes(std::string_view asset_scheme);

// Compares bytes of the address text from its start, case-sensitively; the address is the
// one the web view writes out (scheme and host in lower case, an empty path as "/").
LinkRoute route_link(std::string_view address, std::string_view asset_scheme);

// Allows, or emits "open-external-link" with the address to every web view and cancels.
shell::Navigation link_router(const shell::ShellHandle& handle, std::string_view address);

}  // namespace pexil::app
