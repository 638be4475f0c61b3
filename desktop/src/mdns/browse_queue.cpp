/*
 * Queues browse events with at most one waiting report per instance. Each event has a rank: taken_
 * plus its position in the queue. waiting_ maps an instance's folded name to its report's rank, so
 * push finds an earlier report at events_[rank - taken_] and overwrites it in place. pop_front and
 * drop_oldest_report keep waiting_ and taken_ in step with the queue.
 */
#include "mdns/browse_queue.hpp"

namespace pexil::mdns {
namespace {

// Folds ASCII letters only, so names that differ only in letter case count as one instance.
std::string fold(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// The instance a report is about; none for the start and end of a search.
std::optional<std::string> instance_of(const BrowseEvent& event) {
  if (const auto* found = std::get_if<ServiceFound>(&event)) {
    return fold(found->full_name);
  }
  if (const auto* resolved = std::get_if<ServiceResolved>(&event)) {
    return fold(resolved->service.full_name);
  }
  if (const auto* removed = std::get_if<ServiceRemoved>(&event)) {
    return fold(removed->full_name);
  }
  return std::nullopt;
}

}  // namespace

Result<BrowseEvent> QueuedBrowseChannel::wait_next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const bool ready =
      changed_.wait_for(lock, timeout, [this] { return !events_.empty() || closed_; });
  // Events still queued are handed out even after the channel closes, so a reader gets every
  // report before the closed error.
  if (!events_.empty()) {
    BrowseEvent event = std::move(events_.front().event);
    pop_front();
    return event;
  }
  if (ready) {
    return fail(ErrorKind::closed, "browse channel closed");
  }
  return fail(ErrorKind::timed_out, "timed out");
}

void QueuedBrowseChannel::pop_front() {
  if (const auto& instance = events_.front().instance) {
    waiting_.erase(*instance);
  }
  events_.pop_front();
  ++taken_;
}

void QueuedBrowseChannel::drop_oldest_report() {
  // Only the start of the search can come before it; that moves up into its place, so the
  // ranks of the reports behind stay as they are.
  std::size_t oldest = 0;
  // A report is always found, since this runs only while waiting_ is full.
  while (!events_[oldest].instance) {
    ++oldest;
  }
  waiting_.erase(*events_[oldest].instance);
  for (std::size_t i = oldest; i > 0; --i) {
    events_[i] = std::move(events_[i - 1]);
  }
  events_.pop_front();
  ++taken_;
}

void QueuedBrowseChannel::push(BrowseEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    auto instance = instance_of(event);
    if (instance) {
      if (auto earlier = waiting_.find(*instance); earlier != waiting_.end()) {
        // Example: with taken_ at 5 and the instance's report at rank 7, the report sits at
        // events_[2].
        events_[earlier->second - taken_].event = std::move(event);
        return;
      }
      if (waiting_.size() >= kMaxPendingReports) {
        drop_oldest_report();
      }
      waiting_.emplace(*instance, taken_ + events_.size());
    }
    events_.push_back(Waiting{std::move(event), std::move(instance)});
  }
  changed_.notify_all();
}

void QueuedBrowseChannel::stop() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    events_.push_back(Waiting{SearchStopped{service_type_}, std::nullopt});
    closed_ = true;
  }
  changed_.notify_all();
}

bool QueuedBrowseChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace pexil::mdns
