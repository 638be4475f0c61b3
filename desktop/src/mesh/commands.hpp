#pragma once
// The mesh's page commands that use a running node. Each takes the slot's lock first and
// holds it to its end, blocking writes to peers included.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "mesh/node.hpp"

namespace pexil::mesh {

// The sending time of a message: UTC to the second, "YYYY-MM-DDTHH:MM:SSZ"; a clock before
// the epoch reads as the epoch.
std::string format_ts(std::chrono::system_clock::time_point when);

void mesh_join(Slot& slot, std::vector<std::string> chans);
Result<Msg> mesh_send(Slot& slot, const std::string& chan, const std::string& body,
                      const std::string& kind, const std::string& reply_to);
Result<void> mesh_send_to(Slot& slot, const std::string& peer, const std::string& t,
                          const nlohmann::json& d);
std::vector<PeerView> mesh_peers(Slot& slot);

}  // namespace pexil::mesh
