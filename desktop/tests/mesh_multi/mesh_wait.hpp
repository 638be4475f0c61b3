#pragma once
// Bounded waits over live nodes' peer lists.

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "live_node.hpp"

namespace pexil::testing {

// Asks the nodes for their peer lists until `wanted` holds for every node (node index →
// the ids its list must hold), or `limit` passes. True when it held.
inline bool wait_for_lists(const std::vector<LiveNode*>& nodes,
                           const std::vector<std::set<std::string>>& wanted,
                           std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool all = true;
    for (std::size_t i = 0; i < nodes.size() && all; ++i) {
      auto ids = nodes[i]->peer_ids();
      if (!ids) {
        return false;
      }
      for (const auto& id : wanted[i]) {
        all = all && ids->contains(id);
      }
    }
    if (all) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // The lists change through discovery on the nodes' own threads; ask again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace pexil::testing
