#pragma once
// A count of things held at once with its bound: a ticket holds one of them until it is
// dropped. Tickets may outlive the owner of the quota (a thread's last captures go after
// the node it served), so the count is shared with them.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace pexil::mesh {

class Quota {
 public:
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept {
      release();
      used_ = std::move(other.used_);
      return *this;
    }
    ~Ticket() { release(); }
    // Gives the place back before the ticket is dropped.
    void release() {
      if (used_) {
        used_->fetch_sub(1, std::memory_order_relaxed);
        used_.reset();
      }
    }

   private:
    friend class Quota;
    explicit Ticket(std::shared_ptr<std::atomic<std::size_t>> used) : used_(std::move(used)) {}
    std::shared_ptr<std::atomic<std::size_t>> used_;
  };

  explicit Quota(std::size_t limit) : limit_(limit) {}

  // A ticket, or nothing when `limit` tickets are out.
  std::optional<Ticket> take() {
    std::size_t held = used_->load(std::memory_order_relaxed);
    do {
      if (held >= limit_) {
        return std::nullopt;
      }
    } while (!used_->compare_exchange_weak(held, held + 1, std::memory_order_relaxed));
    return Ticket(used_);
  }

 private:
  const std::size_t limit_;
  std::shared_ptr<std::atomic<std::size_t>> used_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace pexil::mesh
