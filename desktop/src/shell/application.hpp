#pragma once
// What the start-up needs of a window shell: a builder that takes the facilities in order
// and the handlers, builds the application from the description, and runs its loop. The
// GTK backend (shell/gtk/) implements it; nothing here includes GTK.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "description/description.hpp"
#include "shell/invocation.hpp"
#include "shell/shell_handle.hpp"

namespace pexil::shell {

// The facilities a shell can be given, in the order they are registered.
enum class Facility {
  kPanel,
  kUpdater,
  kOpener,
  kNotifications,
  kLog,
  kWindowState,
  kNavigationFilter,
};

enum class Navigation { kAllow, kCancel };

struct WindowEvent {
  enum class Kind { kCloseRequested, kOther };
  std::string label;
  Kind kind = Kind::kOther;
};

struct RunEvent {
  enum class Kind { kReady, kExitRequested, kExit, kOther };
  Kind kind = Kind::kOther;
  std::optional<int> exit_code;  // for kExitRequested
};

struct Handlers {
  // Once, when the loop is ready; an error ends start-up ("Failed to setup app: …").
  std::function<Result<void>(const ShellHandle&)> setup;
  AppDispatcher dispatcher;
  std::function<void(const ShellHandle&, std::string_view item_id)> on_menu;
  std::function<void(const ShellHandle&, const WindowEvent&)> on_window_event;
};

struct FacilitySettings {
  Facility facility;
  // The navigation filter's handler (facility kNavigationFilter, name "link-router").
  std::string name;
  std::function<Navigation(const ShellHandle&, std::string_view address)> navigation;
};

class Application {
 public:
  virtual ~Application() = default;
  virtual ShellHandle handle() = 0;
  // Runs the event loop on the main thread; returns only when the loop ends for a restart
  // (the caller then starts the executable again).
  virtual void run(std::function<void(const ShellHandle&, const RunEvent&)> on_run_event) = 0;
};

class Builder {
 public:
  Builder& facility(FacilitySettings settings) {
    facilities_.push_back(std::move(settings));
    return *this;
  }
  Builder& handlers(Handlers handlers) {
    handlers_ = std::move(handlers);
    return *this;
  }
  const std::vector<FacilitySettings>& facilities() const { return facilities_; }
  const Handlers& handlers() const { return handlers_; }

 private:
  std::vector<FacilitySettings> facilities_;
  Handlers handlers_;
};

// Builds the GTK application (defined in shell/gtk/). Fails with a text describing why.
Result<std::unique_ptr<Application>> build_gtk_application(
    Builder builder, std::shared_ptr<const description::Description> description);

}  // namespace pexil::shell
