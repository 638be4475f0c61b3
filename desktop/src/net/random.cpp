/*
 * fill_random reads the system source in pieces of at most 256 bytes. fill_random_batched serves
 * small requests from a 256-byte pool that one fill_random call refills, under a mutex shared by
 * all threads.
 */
#include "net/random.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace pexil::net {
namespace {

class BatchedRandom {
 public:
  static BatchedRandom& instance() {
    static BatchedRandom* pool = [] {
      auto* created = new BatchedRandom;
      // The lock is held across fork so the child never inherits it mid-use, and the child marks
      // the pool as used up so it never hands out the parent's bytes.
      pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                     [] {
                       BatchedRandom& child = instance();
                       child.used_ = child.bytes_.size();
                       child.mutex_.unlock();
                     });
      return created;
    }();
    return *pool;
  }

  Result<void> fill(std::span<std::uint8_t> out) {
    if (out.size() > bytes_.size()) {
      return fill_random(out);
    }
    std::lock_guard lock(mutex_);
    // When too few bytes are left, the rest are dropped and the whole pool is refilled: with 250
    // used, a 16-byte request refills the pool and leaves used_ at 16.
    if (bytes_.size() - used_ < out.size()) {
      if (auto refilled = fill_random(bytes_); !refilled) {
        return refilled;
      }
      used_ = 0;
    }
    std::memcpy(out.data(), bytes_.data() + used_, out.size());
    used_ += out.size();
    return {};
  }

 private:
  BatchedRandom() = default;

  std::mutex mutex_;
  std::array<std::uint8_t, 256> bytes_{};
  std::size_t used_ = bytes_.size();
};

}  // namespace

Result<void> fill_random(std::span<std::uint8_t> out) {
  constexpr std::size_t kMostPerCall = 256;  // getentropy refuses larger requests
  while (!out.empty()) {
    std::size_t n = std::min(out.size(), kMostPerCall);
    if (getentropy(out.data(), n) != 0) {
      return fail(os_error_text(errno));
    }
    out = out.subspan(n);
  }
  return {};
}

Result<void> fill_random_batched(std::span<std::uint8_t> out) {
  return BatchedRandom::instance().fill(out);
}

}  // namespace pexil::net
