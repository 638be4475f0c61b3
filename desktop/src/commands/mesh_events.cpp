#include "commands/mesh_events.hpp"

namespace pexil::commands {

// A page that cannot be reached misses the event; the mesh goes on for the others.
void ShellMeshEvents::emit_each(std::string_view event, std::string_view payload_json) {
  (void)handle_.emit_all_json(event, payload_json, shell::Delivery::kEach);
}

void ShellMeshEvents::emit_latest(std::string_view event, std::string_view payload_json) {
  (void)handle_.emit_all_json(event, payload_json, shell::Delivery::kLatest);
}

bool ShellMeshEvents::wait_for_room(std::chrono::milliseconds at_most) {
  return handle_.wait_for_event_room(at_most);
}

}  // namespace pexil::commands
