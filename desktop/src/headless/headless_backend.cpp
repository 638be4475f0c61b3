/*
 * Adapts the shell's backend interface to the headless process: events become protocol lines on
 * the shared output, main-thread tasks are queued on the driver's loop, and window queries answer
 * as if no window exists. Exit closes the output before ending the process, while restart only
 * makes the loop return, leaving the re-run to whoever ran the loop.
 */
#include "headless/headless_backend.hpp"

#include <string>

#include "base/log.hpp"
#include "headless/protocol.hpp"

namespace pexil::headless {

HeadlessBackend::HeadlessBackend(std::shared_ptr<ProtocolOutput> output,
                                 std::shared_ptr<MainLoop> loop,
                                 std::function<void(int)> exit_process)
    : output_(std::move(output)), loop_(std::move(loop)), exit_process_(std::move(exit_process)) {}

Result<void> HeadlessBackend::emit(const shell::EventTarget& target, std::string_view event,
                                   const nlohmann::json& payload) {
  output_->write_line(event_line(target, event, payload));
  return {};
}

Result<void> HeadlessBackend::emit_json(const shell::EventTarget& target, std::string_view event,
                                        std::string_view payload_json, shell::Delivery) {
  output_->write_line(event_line_json(target, event, payload_json));
  return {};
}

Result<void> HeadlessBackend::post_to_main(std::function<void()> task) {
  return loop_->post(std::move(task));
}

// With no windows, every label is unknown, which is also why setting a theme fails.
bool HeadlessBackend::has_window(std::string_view) {
  return false;
}

Result<void> HeadlessBackend::set_dark_theme(std::string_view label) {
  return fail("window " + std::string(label) + " not found");
}

Result<void> HeadlessBackend::save_window_state() {
  return {};
}

void HeadlessBackend::request_exit(std::optional<int> code) {
  log::info(log::kLib, "Lifecycle: hard-exit (no web views to tear down in pexil-headless)");
  output_->close_for_exit();
  exit_process_(code.value_or(0));
}

// The loop returns kRestart after its current task, and tasks still queued are dropped.
void HeadlessBackend::request_restart() {
  loop_->quit(LoopEnd::kRestart);
}

}  // namespace pexil::headless
