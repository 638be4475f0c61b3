#include "mdns/browse_queue.hpp"

namespace pexil::mdns {

Result<BrowseEvent> QueuedBrowseChannel::wait_next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const bool ready =
      changed_.wait_for(lock, timeout, [this] { return !events_.empty() || closed_; });
  if (!events_.empty()) {
    BrowseEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  if (ready) {
    return fail(ErrorKind::closed, "browse channel closed");
  }
  return fail(ErrorKind::timed_out, "timed out");
}

void QueuedBrowseChannel::push(BrowseEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

void QueuedBrowseChannel::stop() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    events_.push_back(SearchStopped{service_type_});
    closed_ = true;
  }
  changed_.notify_all();
}

bool QueuedBrowseChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace pexil::mdns
