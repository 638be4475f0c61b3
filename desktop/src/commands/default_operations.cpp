/*
 * Fills CommandOperations with lambdas that forward page commands to the mesh, device-link,
 * updater and notification-panel modules, and turns their results into Answers. Failures pass on
 * as their Error. Successes become JSON null, a JSON value, or JSON text made by compact_json.
 * default_operations runs the four wiring steps over one structure and returns it.
 */
#include "commands/default_operations.hpp"

#include "commands/mesh_events.hpp"
#include "devicelink/device_link.hpp"
#include "mesh/commands.hpp"
#include "mesh/node.hpp"
#include "mesh/records.hpp"
#include "notifypanel/notify_panel.hpp"
#include "updater/updater.hpp"

namespace pexil::commands {
namespace {

// Nearby mode: every command works on the process-wide slot.
void wire_mesh(CommandOperations& operations) {
  operations.mesh_start = [](const shell::ShellHandle& handle, const std::string& nick) -> Answer {
    // Each start gets a fresh event sink holding its own copy of the shell handle, so mesh events
    // reach the web views through that shell.
    auto started = mesh::mesh_start(mesh::slot(), std::make_shared<ShellMeshEvents>(handle), nick);
    if (!started) {
      return std::move(started).take_error();
    }
    // The started node's record is answered as the JSON text that compact_json produced.
    return shell::Reply::written(mesh::compact_json(*started));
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
    return shell::Reply::written(mesh::compact_json(*sent));
  };
  operations.mesh_send_to = [](const std::string& peer, const std::string& t,
                               const Json& d) -> Answer {
    // Only a failure carries information here; a delivered message answers null.
    if (auto sent = mesh::mesh_send_to(mesh::slot(), peer, t, d); !sent) {
      return std::move(sent).take_error();
    }
    return Json(nullptr);
  };
  operations.mesh_peers = []() -> Answer {
    return shell::Reply::written(mesh::compact_json(mesh::mesh_peers(mesh::slot())));
  };
}

// Signing a device in through the browser.
void wire_device_link(CommandOperations& operations) {
  operations.start_device_link = [](const shell::ShellHandle& handle, const std::string& server,
                                    const std::optional<std::string>& web, AnswerCallback answer) {
    // The token exchange waits on the chat server alone, on a thread of its own.
    devicelink::start_device_link(
        server, web, devicelink::production_environment(),
        [handle](std::function<void()> exchange) {
          // Whatever spawn_waiting returns is handed back unchanged to the device-link module.
          return handle.spawn_waiting(std::move(exchange));
        },
        [answer = std::move(answer)](Result<std::string> token) {
          // A token becomes a JSON string. An error answers the page's call as a failure.
          answer(token ? Answer(Json(*token)) : Answer(std::move(token).take_error()));
        });
  };
}

// Update checks and installation.
void wire_updater(CommandOperations& operations) {
  operations.check_for_updates = [](const shell::ShellHandle& handle) -> Answer {
    auto newer = updater::check_for_updates(handle);
    if (!newer) {
      return std::move(newer).take_error();
    }
    // The outer check is whether the lookup succeeded, and the inner one is whether a newer
    // version exists. A found release answers its value, and no release answers null.
    return *newer ? Json(**newer) : Json(nullptr);
  };
  operations.install_update = [](const shell::ShellHandle& handle) -> MaybeAnswer {
    // Success means the restart has been requested: the call is never answered.
    if (auto installed = updater::install_update(handle); !installed) {
      return std::move(installed).take_error();
    }
    // An empty optional tells run_install_update to leave the call unanswered.
    return std::optional<Json>{};
  };
}

// The notification window's conversion into a floating panel.
void wire_notify_panel(CommandOperations& operations) {
  operations.convert_notify_to_panel = [](const shell::ShellHandle& handle) -> Answer {
    if (auto converted = notifypanel::convert_notify_to_panel(handle); !converted) {
      return std::move(converted).take_error();
    }
    return Json(nullptr);
  };
}

}  // namespace

// The order of the steps does not matter, because each one fills different members.
CommandOperations default_operations() {
  CommandOperations operations;
  wire_mesh(operations);
  wire_device_link(operations);
  wire_updater(operations);
  wire_notify_panel(operations);
  return operations;
}

}  // namespace pexil::commands
