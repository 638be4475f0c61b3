#pragma once
// The application's command dispatcher: the one handler of the eleven page commands. Names
// are compared exactly over the whole name; an unknown name is handed back unhandled so the
// router answers with its not-found text. Main-thread commands decode, run and answer
// before the dispatcher returns; task commands do all three as one task on the runtime, those
// that may wait on the network or on a person on a thread of their own. When too many wait
// already, such a call is rejected at once with the runtime's text.

#include <memory>

#include "commands/operations.hpp"
#include "shell/invocation.hpp"

namespace pexil::commands {

enum class Runs { kMainThread, kTask };

// The thread a command runs on, or nullopt for a name that is none of the eleven.
std::optional<Runs> command_runs(std::string_view name);

class Dispatcher {
 public:
  explicit Dispatcher(CommandOperations operations);

  // True when the name is one of the eleven; the invocation has then been answered, or
  // handed to a task that answers it (or, for a successful installation, never does).
  bool dispatch(shell::Invocation& invocation) const;

  // The dispatcher as the shell's handler of application commands.
  shell::AppDispatcher as_app_dispatcher() const;

 private:
  std::shared_ptr<const CommandOperations> operations_;
};

}  // namespace pexil::commands
