#pragma once
// The mesh's events handed to every web view through the window shell.

#include <memory>

#include "mesh/event_sink.hpp"
#include "shell/shell_handle.hpp"

namespace pexil::commands {

class ShellMeshEvents final : public mesh::EventSink {
 public:
  explicit ShellMeshEvents(shell::ShellHandle handle) : handle_(std::move(handle)) {}

  void emit_each(std::string_view event, std::string_view payload_json) override;
  void emit_latest(std::string_view event, std::string_view payload_json) override;
  bool wait_for_room(std::chrono::milliseconds at_most) override;

 private:
  shell::ShellHandle handle_;
};

}  // namespace pexil::commands
