#include "crypto/random.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace pexil::crypto {
namespace {

// Each thread draws from a pool of its own, so drawing takes no lock.
struct ThreadPool {
  std::array<std::uint8_t, 256> bytes{};
  std::size_t used = bytes.size();
};

thread_local ThreadPool pool;

// In a forked child only the forking thread lives on: its pool, copied from the parent, is
// emptied there.
void empty_pool_in_forked_child() {
  static std::once_flag once;
  std::call_once(once,
                 [] { pthread_atfork(nullptr, nullptr, [] { pool.used = pool.bytes.size(); }); });
}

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
  if (out.size() > pool.bytes.size()) {
    return fill_random(out);
  }
  empty_pool_in_forked_child();
  if (pool.bytes.size() - pool.used < out.size()) {
    if (auto refilled = fill_random(pool.bytes); !refilled) {
      return refilled;
    }
    pool.used = 0;
  }
  std::memcpy(out.data(), pool.bytes.data() + pool.used, out.size());
  pool.used += out.size();
  return {};
}

}  // namespace pexil::crypto
