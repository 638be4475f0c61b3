/*
 * Writes to the shared socket against a deadline, and shuts that socket down for every user
 * whenever a write fails or runs late.
 */
#include "mesh/connection.hpp"

namespace pexil::mesh {

net::WriteOutcome Connection::write(std::string_view bytes, std::chrono::milliseconds limit) const {
  auto outcome = net::write_all(socket_, bytes, std::chrono::steady_clock::now() + limit);
  if (!outcome.ok) {
    shut_down();
  }
  return outcome;
}

void Connection::shut_down() const {
  (void)net::shutdown_both(socket_);
}

}  // namespace pexil::mesh
