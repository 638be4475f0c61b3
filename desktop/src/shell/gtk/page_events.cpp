/*
 * Keeps, per open page, a deque of queued scripts with absolute positions plus the serial and byte
 * count of the one batch handed out. add queues under the mutex and reports when the main loop
 * needs waking; the main thread then calls begin_delivery, take_batch and finish_batch. The room
 * condition variable wakes emitters in wait_for_room whenever bytes are released.
 */
#include "shell/gtk/page_events.hpp"

#include <vector>

#include "base/thread.hpp"

namespace pexil::shell::gtk {

void PageEvents::open_page(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (!closed_) {
    // After close() no pages are recreated, so late events for them are never queued.
    pages_.try_emplace(label);
  }
}

void PageEvents::close_page(std::string_view label) {
  std::optional<Page> gone;  // its scripts are freed after the lock is released
  {
    std::lock_guard lock(mutex_);
    if (auto found = pages_.find(label); found != pages_.end()) {
      gone = std::move(found->second);
      pages_.erase(found);
    }
  }
  room_.notify_all();
}

void PageEvents::restart_page(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = pages_.find(label); found != pages_.end()) {
      stop_running(found->second);
    }
  }
  room_.notify_all();
}

bool PageEvents::add(const EventTarget& target, std::string_view event, std::string script,
                     Delivery delivery) {
  // One shared string serves every page of a broadcast, so the text is stored once.
  auto shared = std::make_shared<const std::string>(std::move(script));
  std::vector<std::shared_ptr<const std::string>> voided;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  bool idle_page = false;
  auto queue_for = [&](Page& page) {
    // Positions keep counting across pops: with first_position 10 and three entries queued the new
    // one is 13, and an older kLatest entry at 11 sits at queue index 1.
    const std::uint64_t position = page.first_position + page.queue.size();
    std::string latest_name;
    if (delivery == Delivery::kLatest) {
      latest_name = std::string(event);
      auto [older, first] = page.latest_at.try_emplace(latest_name, position);
      if (!first) {
        Waiting& replaced = page.queue[older->second - page.first_position];
        page.queued_bytes -= replaced.script->size();
        // The voided entry keeps its place with a null script, so later positions stay valid;
        // take_batch skips it.
        voided.push_back(std::move(replaced.script));
        older->second = position;
      }
    }
    page.queue.push_back({shared, std::move(latest_name)});
    page.queued_bytes += shared->size();
    idle_page = idle_page || !page.running;
  };
  if (target.label) {
    if (auto found = pages_.find(*target.label); found != pages_.end()) {
      queue_for(found->second);
    }
  } else {
    for (auto& [label, page] : pages_) {
      queue_for(page);
    }
  }
  // Only the first event that finds an idle page asks for delivery; later ones rely on that
  // pending request until begin_delivery clears it.
  if (!idle_page || delivery_asked_) {
    return false;
  }
  delivery_asked_ = true;
  return true;
}

void PageEvents::begin_delivery() {
  std::lock_guard lock(mutex_);
  delivery_asked_ = false;
}

std::optional<PageEvents::Batch> PageEvents::take_batch(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = pages_.find(label);
  if (found == pages_.end() || found->second.running) {
    return std::nullopt;
  }
  Page& page = found->second;
  Batch batch;
  std::size_t bytes = 0;
  while (!page.queue.empty()) {
    Waiting& next = page.queue.front();
    if (next.script) {
      if (bytes > 0 && bytes + next.script->size() > kMaxEventBatchBytes) {
        break;
      }
      batch.script += *next.script;
      bytes += next.script->size();
    }
    // The latest_at entry is erased only if it still points at this position, so a newer kLatest
    // event of the same name keeps its own mapping.
    if (!next.latest_name.empty()) {
      if (auto at = page.latest_at.find(next.latest_name);
          at != page.latest_at.end() && at->second == page.first_position) {
        page.latest_at.erase(at);
      }
    }
    page.queue.pop_front();
    ++page.first_position;
  }
  if (bytes == 0) {
    return std::nullopt;  // only voided events were left
  }
  page.queued_bytes -= bytes;
  // Serials start at 1 and only grow, so finish_batch can tell a stale serial from the current
  // batch.
  page.running = next_serial_++;
  page.running_bytes = bytes;
  batch.serial = *page.running;
  return batch;
}

bool PageEvents::finish_batch(std::string_view label, std::uint64_t serial) {
  {
    std::lock_guard lock(mutex_);
    auto found = pages_.find(label);
    if (found == pages_.end() || found->second.running != serial) {
      return false;
    }
    stop_running(found->second);
  }
  room_.notify_all();
  return true;
}

bool PageEvents::has_room() const {
  std::lock_guard lock(mutex_);
  return room_locked();
}

bool PageEvents::wait_for_room(std::chrono::milliseconds at_most) {
  if (on_main_thread()) {
    return has_room();  // the main thread is the one that makes room
  }
  std::unique_lock lock(mutex_);
  // The predicate is rechecked on every wakeup; false means the time ran out with some page still
  // over the limit.
  return room_.wait_for(lock, at_most, [this] { return room_locked(); });
}

void PageEvents::close() {
  std::map<std::string, Page, std::less<>> gone;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Pages are swapped out so their scripts are freed after the lock is released.
    gone.swap(pages_);
  }
  room_.notify_all();
}

bool PageEvents::room_locked() const {
  if (closed_) {
    return true;
  }
  for (const auto& [label, page] : pages_) {
    if (page.queued_bytes + page.running_bytes > kMaxWaitingEventBytes) {
      return false;
    }
  }
  return true;
}

void PageEvents::stop_running(Page& page) {
  page.running.reset();
  page.running_bytes = 0;
}

}  // namespace pexil::shell::gtk
