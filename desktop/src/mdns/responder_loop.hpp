#pragma once
// The responder's thread: one poll loop over the wake-up eventfd, the IPv4 and IPv6
// sockets and a netlink socket that reports interface changes. It hands what arrives to
// the engine and sleeps until the engine's next timed work.

#include <deque>
#include <functional>
#include <memory>

#include "base/clock.hpp"
#include "base/fd.hpp"
#include "mdns/responder_engine.hpp"
#include "mdns/transport.hpp"

namespace pexil::mdns {

class ResponderLoop {
 public:
  using Command = std::function<void(ResponderEngine&)>;
  using TakeCommands = std::function<std::deque<Command>()>;

  // Opens the sockets; IPv4 is required, IPv6 and netlink are used when the host has them.
  static Result<std::unique_ptr<ResponderLoop>> open(int wake_fd,
                                                     std::shared_ptr<pexil::Clock> clock);

  // Runs until a shutdown command has been carried out.
  void run(const TakeCommands& take_commands);

 private:
  ResponderLoop(int wake_fd, std::shared_ptr<pexil::Clock> clock, SocketTransport transport,
                Fd netlink);
  void rescan();

  int wake_fd_;
  std::shared_ptr<pexil::Clock> clock_;
  SocketTransport transport_;
  Fd netlink_;
  TimePoint next_rescan_{};
  ResponderEngine engine_;  // last: it sends through `transport_`
};

}  // namespace pexil::mdns
