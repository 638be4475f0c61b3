// The start-up sequence behind `run`, in its fixed order.
#include <csignal>
#include <cstdio>
#include <optional>

#include "app/log_setup.hpp"
#include "app/menu.hpp"
#include "app/navigation_filter.hpp"
#include "app/panic_hook.hpp"
#include "app/run.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/thread.hpp"

namespace pexil::app {
namespace {

using shell::Facility;
using shell::FacilitySettings;

FacilitySettings facility(Facility which) {
  FacilitySettings settings;
  settings.facility = which;
  return settings;
}

// The description is built on a thread of its own with a large stack: the compiled-in
// tables are deep literals. The main thread waits for it.
std::shared_ptr<const description::Description> build_description_on_thread(
    const StartupDependencies& deps) {
  std::optional<description::Description> built;
  auto thread = spawn_joinable({std::string(kDescriptionThreadName), deps.description_stack_size},
                               [&] { built.emplace(deps.make_description()); });
  if (!thread) {
    panic("unable to create thread with 8MiB stack: " + thread.error());
  }
  if (!thread->join() || !built) {
    // The thread's own panic has been reported by the hook; this line says what it means.
    std::fputs("error: the generated application context panicked during its creation\n", stderr);
    end_process(deps.exit, kStartupFailureStatus);
  }
  return std::make_shared<const description::Description>(std::move(*built));
}

void start(const StartupDependencies& deps) {
  // A write to a peer that has gone away must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  install_panic_hook();
  shell::Builder builder;
  builder.facility(facility(Facility::kPanel));

  auto description = build_description_on_thread(deps);

  if (description->has_plugin("updater")) {
    builder.facility(facility(Facility::kUpdater));
  }
  builder.facility(facility(Facility::kOpener));
  builder.facility(facility(Facility::kNotifications));
  builder.facility(facility(Facility::kLog));
  log::install_log(log_settings(*description));
  builder.facility(facility(Facility::kWindowState));
  FacilitySettings navigation_filter = facility(Facility::kNavigationFilter);
  navigation_filter.name = kNavigationFilterName;
  navigation_filter.navigation = link_router;
  builder.facility(std::move(navigation_filter));

  builder.handlers({deps.setup, deps.dispatcher, on_menu, on_window_event});

  auto application = deps.make_application(std::move(builder), description);
  if (!application) {
    panic("error while building the Pexil application: " + application.error());
  }
  (*application)
      ->run([exit = deps.exit](const shell::ShellHandle& handle, const shell::RunEvent& event) {
        on_run_event(handle, event, exit);
      });
  // The loop returns only to restart; the application stays alive until the process is
  // replaced.
  deps.restart();
}

}  // namespace

void run_with(const StartupDependencies& dependencies) {
  // A panic that leaves the start-up or the loop (including the shell's own "Failed to
  // setup app: …") has been reported where it was raised; the process ends with 101.
  if (!run_guarded([&] { start(dependencies); })) {
    end_process(dependencies.exit, kStartupFailureStatus);
  }
}

}  // namespace pexil::app
