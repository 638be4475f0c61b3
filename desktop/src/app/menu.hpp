#pragma once
// The application menu: the two items the application defines, the three submenus with the
// shell's standard items, and the handler the shell calls with the id of every activated
// item.

#include <string_view>
#include <vector>

#include "shell/menu.hpp"
#include "shell/shell_handle.hpp"

namespace pexil::app {

inline constexpr std::string_view kCloseTabId = "close_tab";
inline constexpr std::string_view kCheckUpdatesId = "check_updates";
inline constexpr std::string_view kCloseTabEvent = "menu:close-tab";

// Whether the configuration has an updater: "Check for Updates…" is enabled only then.
enum class UpdaterItem { kDisabled, kEnabled };

// The menu bar: "Pexil", "Edit" and "Window", in this order.
std::vector<shell::MenuItem> application_menu(UpdaterItem updater);

// `close_tab`: "menu:close-tab" with null to the web views of "main"; `check_updates`: one
// update check whose outcome reaches the pages by event; any other id: nothing.
void on_menu(const shell::ShellHandle& handle, std::string_view item_id);

}  // namespace pexil::app
