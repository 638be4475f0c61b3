#pragma once
// The events waiting for each page of the GTK shell, and the flow control of their delivery.
// Emitters on any thread queue an event's text (its batch entry) for every page of its
// target; the main loop hands a page one batch at a time (the entries that wait, joined in
// order into one) and the next only once the page has run it. A page that falls behind so
// keeps its backlog here, counted, instead of in the main loop's queue and the web process,
// and emitters that outside input drives can wait for it to catch up. No GTK here: the
// shell hands the batches over, so the rules are testable without a display.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/backend.hpp"

namespace pexil::shell::gtk {

// Event text waiting for one page (queued, and in the batch it is running) above which
// wait_for_room has the emitters wait.
inline constexpr std::size_t kMaxWaitingEventBytes = 4 * 1024 * 1024;
// The most event text joined into one batch; a single larger event goes alone. Between two
// batches the page runs its other work (input, timers, the program's other scripts).
inline constexpr std::size_t kMaxEventBatchBytes = 256 * 1024;

class PageEvents {
 public:
  struct Batch {
    std::string script;
    std::uint64_t serial = 0;  // names the batch to finish_batch
  };

  // Main thread. A page of that label exists from now on: events for it are queued.
  void open_page(const std::string& label);
  // Main thread. The page is gone: what waits for it is dropped, and holds no room.
  void close_page(std::string_view label);
  // Main thread. The page shows a new document: the batch it was running will not be
  // finished by the page, so it no longer counts; what is queued goes to the new document.
  void restart_page(std::string_view label);

  // Thread-safe. Queues the event's text (its batch entry) for every open page of the target.
  // A `Delivery::kLatest` event voids an older one of the same name that a page has not been
  // handed yet. True when the main loop must be asked to deliver (take_ready_batch): a page
  // of the target runs no batch and nothing has asked yet.
  bool add(const EventTarget& target, std::string_view event, std::string script,
           Delivery delivery);

  // Main thread. Clears the request that `add` answered with true; call before taking the
  // batches, so that an event added meanwhile asks again.
  void begin_delivery();
  // Main thread. The next batch of the page, when it runs none and has events waiting; it
  // counts as running until finish_batch.
  std::optional<Batch> take_batch(std::string_view label);
  // Main thread. The page ran the batch (or never will); true when that was the batch it was
  // running, so that the next one may go.
  bool finish_batch(std::string_view label, std::uint64_t serial);

  // Thread-safe. True when no page has more than kMaxWaitingEventBytes waiting.
  bool has_room() const;
  // Thread-safe. Waits up to `at_most` for room; the main thread only looks.
  bool wait_for_room(std::chrono::milliseconds at_most);
  // Thread-safe. The shell has ended: nothing is queued any more and nobody waits.
  void close();

 private:
  struct Waiting {
    std::shared_ptr<const std::string> script;  // null once a newer kLatest event voided it
    std::string latest_name;                    // the name of a kLatest event, else empty
  };
  struct Page {
    std::deque<Waiting> queue;
    std::uint64_t first_position = 0;  // the position of queue.front() since the page opened
    std::map<std::string, std::uint64_t, std::less<>> latest_at;  // kLatest name -> position
    std::size_t queued_bytes = 0;
    std::optional<std::uint64_t> running;  // the serial of the batch the page runs
    std::size_t running_bytes = 0;
  };

  bool room_locked() const;
  void stop_running(Page& page);

  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::map<std::string, Page, std::less<>> pages_;
  std::uint64_t next_serial_ = 1;
  bool delivery_asked_ = false;
  bool closed_ = false;
};

}  // namespace pexil::shell::gtk
