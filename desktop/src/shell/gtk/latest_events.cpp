/*
 * Per target and event name, hold voids the previous ticket's script, and take hands a ticket's
 * script out at most once.
 */
#include "shell/gtk/latest_events.hpp"

namespace pexil::shell::gtk {

LatestEvents::Ticket LatestEvents::hold(Key key, std::string script) {
  auto ticket = std::make_shared<Pending>(Pending{key, std::move(script)});
  std::optional<std::string> voided;  // freed after the lock is released
  {
    std::lock_guard lock(mutex_);
    Ticket& newest = newest_[std::move(key)];
    if (newest) {
      voided = std::exchange(newest->script, std::nullopt);
    }
    newest = ticket;
  }
  return ticket;
}

std::optional<std::string> LatestEvents::take(const Ticket& ticket) {
  std::lock_guard lock(mutex_);
  // Only the key's newest ticket is erased, so taking an older ticket leaves the entry of a later
  // hold in place.
  if (auto found = newest_.find(ticket->key); found != newest_.end() && found->second == ticket) {
    newest_.erase(found);
  }
  return std::exchange(ticket->script, std::nullopt);
}

}  // namespace pexil::shell::gtk
