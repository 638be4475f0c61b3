#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "shell/invocation.hpp"

namespace pexil::shell {
namespace {

// The command name as it appears in a refusal. A name arriving from a page may hold any
// bytes; refusals travel as JSON text, which must be valid UTF-8, so ill-formed bytes are
// shown as U+FFFD.
std::string printable_name(std::string_view name) {
  return replace_invalid_utf8(name, Utf8Replacement::kPerByte);
}

void refuse(Invocation& invocation, std::string text) {
  invocation.respond(fail(std::move(text)));
}

}  // namespace

void route_invocation(Invocation invocation, const AppDispatcher& app,
                      FacilityCommands& facilities) {
  const std::string name = printable_name(invocation.command);

  // Only the application's own pages may reach native code: a page loaded from anywhere
  // else could otherwise drive every command.
  if (invocation.origin != description::Origin::kLocal) {
    return refuse(invocation, "command " + name +
                                  " refused: only the application's own pages may invoke "
                                  "commands");
  }

  if (invocation.command.starts_with("plugin:")) {
    const auto& permissions = invocation.handle.description().permissions;
    if (!permissions.allows(invocation.command, invocation.origin, invocation.window_label)) {
      return refuse(invocation, "Command " + name + " not allowed by ACL");
    }
    if (invocation.unreadable_args) {
      return refuse(invocation, *invocation.unreadable_args);
    }
    if (!facilities.handle(invocation)) {
      refuse(invocation, "this shell does not provide " + name);
    }
    return;
  }

  if (!app || !app(invocation)) {
    refuse(invocation, "command " + name + " not found");
  }
}

}  // namespace pexil::shell
