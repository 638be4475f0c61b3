#include "commands/default_operations.hpp"

#include "mesh/commands.hpp"
#include "mesh/node.hpp"

namespace pexil::commands {
namespace {

// Nearby mode: every command works on the process-wide slot.
void wire_mesh(CommandOperations& operations) {
  operations.mesh_start = [](const shell::ShellHandle& handle, const std::string& nick) -> Answer {
    auto started = mesh::mesh_start(mesh::slot(), handle, nick);
    if (!started) {
      return std::move(started).take_error();
    }
    return Json(*started);
  };
  operations.mesh_stop = []() -> Answer {
    mesh::mesh_stop(mesh::slot());
    return Json(nullptr);
  };
  operations.mesh_join = [](const std::vector<std::string>& chans) -> Answer {
    mesh::mesh_join(mesh::slot(), chans);
    return Json(nullptr);
  };
  operations.mesh_send = [](const std::string& chan, const std::string& body,
                            const std::string& kind, const std::string& reply_to) -> Answer {
    auto sent = mesh::mesh_send(mesh::slot(), chan, body, kind, reply_to);
    if (!sent) {
      return std::move(sent).take_error();
    }
    return Json(*sent);
  };
  operations.mesh_send_to = [](const std::string& peer, const std::string& t,
                               const Json& d) -> Answer {
    if (auto sent = mesh::mesh_send_to(mesh::slot(), peer, t, d); !sent) {
      return std::move(sent).take_error();
    }
    return Json(nullptr);
  };
  operations.mesh_peers = []() -> Answer { return Json(mesh::mesh_peers(mesh::slot())); };
}

}  // namespace

CommandOperations default_operations() {
  CommandOperations operations;
  wire_mesh(operations);
  return operations;
}

}  // namespace pexil::commands
