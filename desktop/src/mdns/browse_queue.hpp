#pragma once
// A browse channel backed by a queue: the responder's thread pushes, the browsing thread
// waits. Fakes of `Responder` may hand these out and push events by hand.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "mdns/responder.hpp"

namespace pexil::mdns {

class QueuedBrowseChannel final : public BrowseChannel {
 public:
  explicit QueuedBrowseChannel(std::string service_type) : service_type_(std::move(service_type)) {}

  Result<BrowseEvent> wait_next(std::chrono::milliseconds timeout) override;

  // Ignored once the channel is closed.
  void push(BrowseEvent event);
  // Pushes "search stopped" and closes the channel.
  void stop();
  bool closed() const;
  const std::string& service_type() const { return service_type_; }

 private:
  const std::string service_type_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<BrowseEvent> events_;
  bool closed_ = false;
};

}  // namespace pexil::mdns
