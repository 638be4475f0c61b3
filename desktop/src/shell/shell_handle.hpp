#pragma once
// The window shell's handle to the running application: cheap to copy, usable from any
// thread. Commands, handlers and the running mesh node each hold one.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "description/description.hpp"
#include "shell/backend.hpp"
#include "shell/task_runtime.hpp"

namespace pexil::shell {

class ShellHandle {
 public:
  ShellHandle(std::shared_ptr<Backend> backend,
              std::shared_ptr<const description::Description> description,
              std::shared_ptr<TaskRuntime> runtime);

  // Emits to every web view.
  Result<void> emit_all(std::string_view event, const nlohmann::json& payload) const;
  // Emits to every web view a payload already written as compact JSON text.
  Result<void> emit_all_json(std::string_view event, std::string_view payload_json,
                             Delivery delivery = Delivery::kEach) const;
  // Emits to the web views labelled `label`.
  Result<void> emit_to(std::string_view label, std::string_view event,
                       const nlohmann::json& payload) const;

  // Waits up to `at_most` for the pages to take in the events they have waiting
  // (Backend::wait_for_event_room); true when there is room for more.
  bool wait_for_event_room(std::chrono::milliseconds at_most) const;

  // Runs the task at once when called on the main thread, before returning; otherwise
  // queues it to the event loop, failing when it cannot be queued.
  Result<void> run_on_main(std::function<void()> task) const;

  // Main thread only.
  bool has_window(std::string_view label) const;

  // Hands a short task to the asynchronous runtime; nobody waits for it.
  void spawn_task(std::function<void()> task) const;
  // Hands the runtime a task that may wait on the network or on a person, to run on a thread
  // of its own; fails (and drops the task) when too many wait already.
  Result<void> spawn_waiting(std::function<void()> task) const;

  const description::Description& description() const { return *description_; }
  Backend& backend() const { return *backend_; }

  void exit(std::optional<int> code) const { backend_->request_exit(code); }
  void restart() const { backend_->request_restart(); }

 private:
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<const description::Description> description_;
  std::shared_ptr<TaskRuntime> runtime_;
};

}  // namespace pexil::shell
