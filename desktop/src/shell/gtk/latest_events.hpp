#pragma once
// Events of which only the newest one still waiting for the main loop matters
// (`Delivery::kLatest`). Each waits as a ticket; a newer event of the same target and name
// voids the older ticket and frees its script at once, so a loop that falls behind holds
// one such script per key instead of one per event. The tickets keep their places among
// the other queued work: a voided one delivers nothing, the newest delivers where it was
// queued, so the order of what is delivered is the order of emission.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shell/backend.hpp"

namespace pexil::shell::gtk {

class LatestEvents {
 public:
  using Key = std::pair<std::optional<std::string>, std::string>;  // target label, event name
  struct Pending {
    Key key;
    std::optional<std::string> script;  // empty once a newer event replaced it
  };
  using Ticket = std::shared_ptr<Pending>;

  static Key key_of(const EventTarget& target, std::string_view event) {
    return {target.label, std::string(event)};
  }

  // Thread-safe. Makes the script the newest of its key, voiding the one it replaces.
  Ticket hold(Key key, std::string script);
  // Thread-safe. The ticket's script, once; nothing when a newer event voided it.
  std::optional<std::string> take(const Ticket& ticket);

 private:
  std::mutex mutex_;
  std::map<Key, Ticket> newest_;
};

}  // namespace pexil::shell::gtk
