#pragma once
// A scripted multicast DNS responder: records what the node publishes and hands the browse
// loop the events a test queues, answering "timed out" when none is queued within the wait
// and "browse channel closed" at once after `close`.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mdns/responder.hpp"

namespace pexil::testing {

class FakeBrowseChannel : public mdns::BrowseChannel {
 public:
  // Waits up to `timeout` for a queued event, as the real channel does, so that a browse
  // loop over the fake paces itself instead of spinning.
  Result<mdns::BrowseEvent> wait_next(std::chrono::milliseconds timeout) override {
    std::function<void()> hook;
    Result<mdns::BrowseEvent> result = fail(ErrorKind::timed_out, "timed out");
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, timeout, [this] { return !queue_.empty() || closed_; });
      ++polls_;
      hook = on_poll_;
      if (!queue_.empty()) {
        result = std::move(queue_.front());
        queue_.pop_front();
      } else if (closed_) {
        result = fail(ErrorKind::closed, "browse channel closed");
      }
    }
    if (hook) {
      hook();
    }
    return result;
  }
  void push(mdns::BrowseEvent event) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  // Ends the channel: once drained, every wait returns at once with "browse channel closed".
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  void on_poll(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_poll_ = std::move(hook);
  }
  int polls() const {
    std::lock_guard lock(mutex_);
    return polls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<mdns::BrowseEvent> queue_;
  std::function<void()> on_poll_;
  int polls_ = 0;
  bool closed_ = false;
};

class FakeResponder : public mdns::Responder {
 public:
  Result<void> register_service(const mdns::ServiceRecord& record) override {
    std::lock_guard lock(mutex_);
    registered_.push_back(record);
    return {};
  }
  mdns::Completion unregister_service(std::string_view full_name) override {
    std::lock_guard lock(mutex_);
    unregistered_.emplace_back(full_name);
    return ready();
  }
  Result<std::shared_ptr<mdns::BrowseChannel>> browse(std::string_view) override {
    std::lock_guard lock(mutex_);
    ++browses_;
    channel_ = std::make_shared<FakeBrowseChannel>();
    if (on_browse_) {
      on_browse_(*channel_);
    }
    return std::shared_ptr<mdns::BrowseChannel>(channel_);
  }
  Result<void> stop_browse(std::string_view) override {
    std::lock_guard lock(mutex_);
    ++stops_;
    return {};
  }
  mdns::Completion shutdown() override {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    return ready();
  }

  // Called under the responder's lock with each new channel, before the node sees it.
  void on_browse(std::function<void(FakeBrowseChannel&)> hook) {
    std::lock_guard lock(mutex_);
    on_browse_ = std::move(hook);
  }
  std::vector<mdns::ServiceRecord> registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  std::vector<std::string> unregistered() const {
    std::lock_guard lock(mutex_);
    return unregistered_;
  }
  int browses() const {
    std::lock_guard lock(mutex_);
    return browses_;
  }
  int stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  bool shut_down() const {
    std::lock_guard lock(mutex_);
    return shut_down_;
  }

 private:
  static mdns::Completion ready() {
    std::promise<Result<void>> done;
    done.set_value({});
    return done.get_future();
  }

  mutable std::mutex mutex_;
  std::vector<mdns::ServiceRecord> registered_;
  std::vector<std::string> unregistered_;
  std::shared_ptr<FakeBrowseChannel> channel_;
  std::function<void(FakeBrowseChannel&)> on_browse_;
  int browses_ = 0;
  int stops_ = 0;
  bool shut_down_ = false;
};

}  // namespace pexil::testing
