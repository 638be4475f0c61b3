#include <string>
#include <string_view>

#include "shell/invocation.hpp"

namespace pexil::shell {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `rest`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view rest) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  const auto continuation = [&](std::size_t i) {
    return i < rest.size() && (byte(i) & 0xC0) == 0x80;
  };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return continuation(1) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) {
      return 0;
    }
    unsigned char second = byte(1);
    bool overlong = lead == 0xE0 && second < 0xA0;
    bool surrogate = lead == 0xED && second > 0x9F;
    return overlong || surrogate ? 0 : 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) {
      return 0;
    }
    unsigned char second = byte(1);
    bool overlong = lead == 0xF0 && second < 0x90;
    bool too_large = lead == 0xF4 && second > 0x8F;
    return overlong || too_large ? 0 : 4;
  }
  return 0;
}

// The command name as it appears in a refusal. A name arriving from a page may hold any
// bytes; refusals travel as JSON text, which must be valid UTF-8, so ill-formed bytes are
// shown as U+FFFD.
std::string printable_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    std::size_t length = utf8_sequence_length(name);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      length = 1;
    } else {
      out.append(name.substr(0, length));
    }
    name.remove_prefix(length);
  }
  return out;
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
