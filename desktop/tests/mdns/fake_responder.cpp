/*
 * Implements the scripted responder and its browse channels. Each object logs every call under its
 * own mutex and answers at once; a failure the test arms beforehand is used up by the next call of
 * that kind. browse replaces the stored channel with a fresh one seeded with SearchStarted, and
 * tests reach that latest channel through channel() to push events into it or close it.
 */
#include "fake_responder.hpp"

#include <future>

namespace pexil::mdns::testing {
namespace {

// Returns a Completion that is already fulfilled with success, so a caller's get() returns without
// blocking.
Completion done() {
  std::promise<Result<void>> promise;
  promise.set_value({});
  return promise.get_future();
}

}  // namespace

Result<BrowseEvent> ScriptedBrowseChannel::wait_next(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  // The wait is logged before the reply, whether it returns an event or fails, so waits() counts
  // every poll.
  waits_.push_back(timeout);
  // Queued events are handed out before the closed state is reported, so a test can still drain
  // what it pushed before close().
  if (!events_.empty()) {
    BrowseEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  if (closed_) {
    return fail(ErrorKind::closed, "browse channel closed");
  }
  // With no event queued and the channel open, the wait fails at once instead of sleeping for
  // timeout.
  return fail(ErrorKind::timed_out, "timed out");
}

void ScriptedBrowseChannel::push(BrowseEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

void ScriptedBrowseChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::vector<std::chrono::milliseconds> ScriptedBrowseChannel::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

Result<void> FakeResponder::register_service(const ServiceRecord& record) {
  std::lock_guard lock(mutex_);
  if (register_failure_) {
    // std::exchange takes the armed text and clears it, so one fail_next_register makes exactly
    // one register fail.
    return fail(*std::exchange(register_failure_, std::nullopt));
  }
  registered_.push_back(record);
  return {};
}

Completion FakeResponder::unregister_service(std::string_view full_name) {
  std::lock_guard lock(mutex_);
  unregistered_.emplace_back(full_name);
  return done();
}

Result<std::shared_ptr<BrowseChannel>> FakeResponder::browse(std::string_view service_type) {
  std::lock_guard lock(mutex_);
  // The type is logged even when the call then fails.
  browsed_.emplace_back(service_type);
  if (browse_failure_) {
    return fail(*std::exchange(browse_failure_, std::nullopt));
  }
  // Each successful browse overwrites the channel held here; an earlier channel lives on only
  // through the pointers its callers keep.
  channel_ = std::make_shared<ScriptedBrowseChannel>();
  channel_->push(SearchStarted{std::string(service_type)});
  return std::shared_ptr<BrowseChannel>(channel_);
}

Result<void> FakeResponder::stop_browse(std::string_view service_type) {
  std::lock_guard lock(mutex_);
  stopped_.emplace_back(service_type);
  return {};
}

Completion FakeResponder::shutdown() {
  std::lock_guard lock(mutex_);
  ++shutdowns_;
  return done();
}

void FakeResponder::fail_next_register(std::string text) {
  std::lock_guard lock(mutex_);
  register_failure_ = std::move(text);
}

void FakeResponder::fail_next_browse(std::string text) {
  std::lock_guard lock(mutex_);
  browse_failure_ = std::move(text);
}

std::vector<ServiceRecord> FakeResponder::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

std::vector<std::string> FakeResponder::unregistered() const {
  std::lock_guard lock(mutex_);
  return unregistered_;
}

std::vector<std::string> FakeResponder::browsed() const {
  std::lock_guard lock(mutex_);
  return browsed_;
}

std::vector<std::string> FakeResponder::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

int FakeResponder::shutdowns() const {
  std::lock_guard lock(mutex_);
  return shutdowns_;
}

std::shared_ptr<ScriptedBrowseChannel> FakeResponder::channel() const {
  std::lock_guard lock(mutex_);
  return channel_;
}

}  // namespace pexil::mdns::testing
