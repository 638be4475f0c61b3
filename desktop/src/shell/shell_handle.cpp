/*
 * Forwards each operation to one of the three shared owners. Emitting, waiting for event room,
 * posting to the main thread and window lookup go to the backend, and spawning goes to the task
 * runtime. Copies of a handle share the same backend, description and runtime.
 */
#include "shell/shell_handle.hpp"

#include "base/thread.hpp"

namespace pexil::shell {

ShellHandle::ShellHandle(std::shared_ptr<Backend> backend,
                         std::shared_ptr<const description::Description> description,
                         std::shared_ptr<TaskRuntime> runtime)
    : backend_(std::move(backend)),
      description_(std::move(description)),
      runtime_(std::move(runtime)) {}

Result<void> ShellHandle::emit_all(std::string_view event, const nlohmann::json& payload) const {
  return backend_->emit(EventTarget::all(), event, payload);
}

Result<void> ShellHandle::emit_all_json(std::string_view event, std::string_view payload_json,
                                        Delivery delivery) const {
  return backend_->emit_json(EventTarget::all(), event, payload_json, delivery);
}

Result<void> ShellHandle::emit_to(std::string_view label, std::string_view event,
                                  const nlohmann::json& payload) const {
  // The label is copied into an owned string for the event target.
  return backend_->emit(EventTarget::to(std::string(label)), event, payload);
}

bool ShellHandle::wait_for_event_room(std::chrono::milliseconds at_most) const {
  return backend_->wait_for_event_room(at_most);
}

// On the main thread the task runs to completion before this returns and never fails. From any
// other thread it is queued, and a queueing failure from the backend is returned to the caller.
Result<void> ShellHandle::run_on_main(std::function<void()> task) const {
  if (on_main_thread()) {
    task();
    return {};
  }
  return backend_->post_to_main(std::move(task));
}

bool ShellHandle::has_window(std::string_view label) const {
  return backend_->has_window(label);
}

void ShellHandle::spawn_task(std::function<void()> task) const {
  runtime_->spawn(std::move(task));
}

// The runtime's refusal, when too many tasks are already waiting, is passed straight back.
Result<void> ShellHandle::spawn_waiting(std::function<void()> task) const {
  return runtime_->spawn_waiting(std::move(task));
}

}  // namespace pexil::shell
