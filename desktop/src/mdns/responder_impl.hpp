#pragma once
// The responder behind `create_default`: a command queue in front of a thread that owns the
// sockets, the published records and the browse state. Callers never touch the sockets;
// they queue a command and wake the thread through an eventfd.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "base/thread.hpp"
#include "mdns/multicast_socket.hpp"
#include "mdns/responder.hpp"

namespace pexil::mdns {

class ResponderEngine;

class ResponderImpl final : public Responder {
 public:
  using Command = std::function<void(ResponderEngine&)>;

  static Result<std::shared_ptr<ResponderImpl>> start(std::shared_ptr<Clock> clock);
  ~ResponderImpl() override;

  Result<void> register_service(const ServiceRecord& record) override;
  Completion unregister_service(std::string_view full_name) override;
  Result<std::shared_ptr<BrowseChannel>> browse(std::string_view service_type) override;
  Result<void> stop_browse(std::string_view service_type) override;
  Completion shutdown() override;

 private:
  ResponderImpl() = default;
  enum class Closing { kNo, kYes };
  // Queues the command; false once the responder has shut down. A closing command is the
  // last one ever queued.
  bool post(Command command, Closing closing = Closing::kNo);
  // Runs on the responder's thread: takes the commands queued so far.
  std::deque<Command> take_commands();

  std::mutex mutex_;
  std::deque<Command> commands_;
  std::set<std::string> browsed_;  // type keys, so that `stop_browse` can answer at once
  bool shut_down_ = false;
  Fd wake_;
  // Optional because the thread type cannot be default-constructed outside its own file.
  std::optional<JoinableThread> thread_;
};

}  // namespace pexil::mdns
