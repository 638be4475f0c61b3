#pragma once
// One page invocation as a backend hands it on: the command name, the JSON arguments, who
// called, and the channel that answers the page.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "description/permissions.hpp"
#include "shell/reply.hpp"
#include "shell/shell_handle.hpp"

namespace pexil::shell {

// Resolves the page's call with a JSON value or rejects it with a text. Called exactly once,
// from any thread; never called for a call that is never answered (a successful install).
using Responder = std::function<void(Result<Reply>)>;

struct Invocation {
  std::string command;
  nlohmann::json args;       // whatever the page sent; commands look keys up in it
  std::string window_label;  // the label of the invoking web view's window
  description::Origin origin = description::Origin::kLocal;
  ShellHandle handle;
  Responder respond;
  // Set when the transport could not take the page's body as an argument object: its
  // refusal text, and `args` is null. A command that reads arguments answers with it; a
  // command without arguments ignores whatever was sent and runs.
  std::optional<std::string> unreadable_args = std::nullopt;
};

// The window shell's own facility commands ("plugin:<facility>|<command>") as one backend
// provides them. Called only for commands the permission set allows.
class FacilityCommands {
 public:
  virtual ~FacilityCommands() = default;
  // False when this shell does not provide the command; the router then answers for it.
  virtual bool handle(Invocation& invocation) = 0;
};

// The application's own commands: true when the name is one of them (the invocation has
// then been answered or handed to a task that will answer it).
using AppDispatcher = std::function<bool(Invocation&)>;

// Routes one invocation: origin check, permission set for facility commands, then the
// facility or the application dispatcher; every refusal answers the page with a text that
// names the command. Facility commands refuse arguments the transport could not read; the
// application dispatcher decides for its own commands.
void route_invocation(Invocation invocation, const AppDispatcher& app,
                      FacilityCommands& facilities);

}  // namespace pexil::shell
