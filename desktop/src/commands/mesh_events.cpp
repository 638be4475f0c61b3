#include "commands/mesh_events.hpp"

namespace pexil::commands {

// A page that cannot be reached misses the event; the mesh goes on for the others.
void ShellMeshEvents::emit_each(std::string_view event, std::string_view payload_json) {
  (void)handle_.emit_all_json(event, payload_json, shell::Delivery::kEach);
}

void ShellMeshEvents::emit_latest(std::string_view event, std::string_view payload_json) {
  (void)handle_.emit_all_json(event, payload_json, shell::Delivery::kLatest);
}

}  // namespace pexil::commands
