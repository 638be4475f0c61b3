/*
 * Assembles the real start-up parts and runs them. run ends the process with the start-up failure
 * status if run_with ever returns.
 */
#include "app/run.hpp"

#include "app/restart.hpp"
#include "app/setup_step.hpp"
#include "commands/default_operations.hpp"
#include "commands/dispatcher.hpp"
#include "description/asset_table.hpp"

namespace pexil::app {

StartupDependencies default_dependencies() {
  StartupDependencies deps;
  deps.make_description = [] {
    return description::build_description(description::compiled_asset_table());
  };
  deps.make_application = shell::build_gtk_application;
  deps.setup = setup_step;
  deps.dispatcher = commands::Dispatcher(commands::default_operations()).as_app_dispatcher();
  // The path is read here, once, so an update that later replaces the file behind /proc/self/exe
  // cannot change what is restarted.
  deps.restart = [path = current_executable_path()] { restart_executable(path); };
  return deps;
}

void run() {
  StartupDependencies deps = default_dependencies();
  run_with(deps);
  // The restart replaced the process or panicked; neither comes back here.
  end_process(deps.exit, kStartupFailureStatus);
}

}  // namespace pexil::app
