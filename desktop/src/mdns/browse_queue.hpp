#pragma once
// A browse channel backed by a queue: the responder's thread pushes, the browsing thread
// waits. Fakes of `Responder` may hand these out and push events by hand.
//
// A report about an instance (found, resolved, removed) replaces the one of the same instance
// still waiting, in its place: the reader only needs each instance's latest state, and a
// reader that falls behind then holds at most one report per instance the cache knows.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "mdns/record_cache.hpp"
#include "mdns/responder.hpp"

namespace pexil::mdns {

class QueuedBrowseChannel final : public BrowseChannel {
 public:
  // Reports waiting at a time. One per instance keeps them within the instances the cache
  // holds; reports about instances that have since left the cache count too, so a full
  // queue lets its oldest report go (that instance is reported again when its record next
  // changes or a search starts again).
  static constexpr std::size_t kMaxPendingReports = RecordCache::kCapacity;

  explicit QueuedBrowseChannel(std::string service_type) : service_type_(std::move(service_type)) {}

  Result<BrowseEvent> wait_next(std::chrono::milliseconds timeout) override;

  // Ignored once the channel is closed.
  void push(BrowseEvent event);
  // Pushes "search stopped" and closes the channel.
  void stop();
  bool closed() const;
  const std::string& service_type() const { return service_type_; }

 private:
  struct Waiting {
    BrowseEvent event;
    std::optional<std::string> instance;  // folded full name, for a report about one
  };
  void pop_front();
  void drop_oldest_report();

  const std::string service_type_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Waiting> events_;
  std::uint64_t taken_ = 0;                       // events taken so far: the front's rank
  std::map<std::string, std::uint64_t> waiting_;  // instance to the rank of its report
  bool closed_ = false;
};

}  // namespace pexil::mdns
