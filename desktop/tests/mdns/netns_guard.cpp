/*
 * Shell and polling helpers for namespace tests: commands run through std::system, and conditions
 * are polled every 20 ms until a deadline.
 */
#include "netns_guard.hpp"

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace pexil::mdns::testing {

bool run_shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A condition that already holds returns true without sleeping, even with a zero limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace pexil::mdns::testing
