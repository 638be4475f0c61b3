#pragma once
// Native desktop notifications through the freedesktop notification service (libnotify).

#include <optional>
#include <string>

#include "base/result.hpp"

namespace pexil::shell {

struct Notification {
  std::string title;
  std::optional<std::string> body;
};

// Shows the notification; fails with the notification service's error text (for example
// when no service runs on the session bus). Thread-safe; blocks on the session bus.
Result<void> show_notification(const Notification& notification);

}  // namespace pexil::shell
