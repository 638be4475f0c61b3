#pragma once
// A scripted stand-in for the multicast DNS responder, for tests of code that uses one (the
// mesh's discovery). It opens no socket: it records every call, answers with the results
// the test scripted, and hands out browse channels whose events the test pushes by hand.
// A wait on such a channel never sleeps: with no event queued it reports "timed out" at
// once, so a loop of 500 ms polls runs as fast as the test drives it.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mdns/responder.hpp"

namespace pexil::mdns::testing {

class ScriptedBrowseChannel final : public BrowseChannel {
 public:
  Result<BrowseEvent> wait_next(std::chrono::milliseconds timeout) override;

  void push(BrowseEvent event);
  // Later waits, once the queue is drained, fail with "browse channel closed".
  void close();
  // How many waits have been made, and the time-out each asked for.
  std::vector<std::chrono::milliseconds> waits() const;

 private:
  mutable std::mutex mutex_;
  std::deque<BrowseEvent> events_;
  std::vector<std::chrono::milliseconds> waits_;
  bool closed_ = false;
};

class FakeResponder final : public Responder {
 public:
  Result<void> register_service(const ServiceRecord& record) override;
  Completion unregister_service(std::string_view full_name) override;
  Result<std::shared_ptr<BrowseChannel>> browse(std::string_view service_type) override;
  Result<void> stop_browse(std::string_view service_type) override;
  Completion shutdown() override;

  // Scripting: the next call of that kind fails with the text.
  void fail_next_register(std::string text);
  void fail_next_browse(std::string text);

  // What was asked, in order.
  std::vector<ServiceRecord> registered() const;
  std::vector<std::string> unregistered() const;
  std::vector<std::string> browsed() const;
  std::vector<std::string> stopped() const;
  int shutdowns() const;
  // The channel handed out by the latest successful `browse`.
  std::shared_ptr<ScriptedBrowseChannel> channel() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> register_failure_;
  std::optional<std::string> browse_failure_;
  std::vector<ServiceRecord> registered_;
  std::vector<std::string> unregistered_;
  std::vector<std::string> browsed_;
  std::vector<std::string> stopped_;
  int shutdowns_ = 0;
  std::shared_ptr<ScriptedBrowseChannel> channel_;
};

}  // namespace pexil::mdns::testing
