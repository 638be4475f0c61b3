#pragma once
// The shell's entry: start-up in its fixed order, the event loop, and the end of the
// process. `run` does not return while the application lives: the process ends through
// the run-event handler's hard exit, a restart (the executable is started again in place),
// or status 101 when the start-up fails.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "app/lifecycle.hpp"
#include "base/result.hpp"
#include "description/description.hpp"
#include "shell/application.hpp"

namespace pexil::app {

inline constexpr std::size_t kDescriptionStackSize = 8'388'608;  // 8 MiB
inline constexpr std::string_view kDescriptionThreadName = "app-context";
inline constexpr int kStartupFailureStatus = 101;

using DescriptionFactory = std::function<description::Description()>;
using ApplicationFactory = std::function<Result<std::unique_ptr<shell::Application>>(
    shell::Builder, std::shared_ptr<const description::Description>)>;
using SetupStep = std::function<Result<void>(const shell::ShellHandle&)>;

// What the start-up is built from. `run` fills it with the real parts; tests hand in their
// own factories and an exit they can observe.
struct StartupDependencies {
  DescriptionFactory make_description;
  ApplicationFactory make_application;
  SetupStep setup;
  shell::AppDispatcher dispatcher;
  std::size_t description_stack_size = kDescriptionStackSize;
  ExitFunction exit = hard_exit;
  // Called when the loop has ended for a restart.
  std::function<void()> restart;
};

[[noreturn]] void run();

// The real parts: the compiled-in description, the GTK shell, the set-up step, the command
// dispatcher, and a restart of the executable found at this call.
StartupDependencies default_dependencies();

// The start-up and loop of `run` over the given parts; returns only after `restart` does.
// A start-up failure ends the process through `exit` with status 101.
void run_with(const StartupDependencies& dependencies);

}  // namespace pexil::app
