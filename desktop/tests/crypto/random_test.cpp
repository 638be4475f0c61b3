#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "crypto/random.hpp"

namespace pexil::crypto {
namespace {

using Id = std::array<std::uint8_t, 6>;

Id batched_id() {
  Id id{};
  EXPECT_TRUE(fill_random_batched(id));
  return id;
}

// Ids drawn by several threads at once, across many refills of the pool, never repeat
// (48 random bits each: a repeat among 8,000 would be a one-in-ten-million event).
TEST(BatchedRandom, IdsFromManyThreadsAreAllDistinct) {
  std::mutex mutex;
  std::set<Id> seen;
  std::size_t drawn = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        Id id = batched_id();
        std::lock_guard lock(mutex);
        seen.insert(id);
        ++drawn;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(drawn, 8000u);
  EXPECT_EQ(seen.size(), drawn);
}

// A request larger than the pool is served whole, straight from the system.
TEST(BatchedRandom, LargeRequestsAreFilled) {
  std::vector<std::uint8_t> bytes(1000, 0);
  ASSERT_TRUE(fill_random_batched(bytes));
  EXPECT_NE(std::set<std::uint8_t>(bytes.begin(), bytes.end()).size(), 1u);
}

// The pool holds bytes the parent has not handed out yet; a forked child must not hand
// out the same ones.
TEST(BatchedRandom, AForkedChildDoesNotRepeatItsParent) {
  (void)batched_id();  // the pool now holds unused bytes
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Id id{};
    const bool filled = fill_random_batched(id).ok();
    const bool written = write(channel[1], id.data(), id.size()) == 6;
    _exit(filled && written ? 0 : 1);
  }
  close(channel[1]);
  const Id parent = batched_id();
  Id from_child{};
  EXPECT_EQ(read(channel[0], from_child.data(), from_child.size()), 6);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(parent, from_child);
}

}  // namespace
}  // namespace pexil::crypto
