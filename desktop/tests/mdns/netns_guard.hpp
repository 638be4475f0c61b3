#pragma once
// Every test that opens a multicast DNS socket first checks that it runs inside a network
// namespace of its own (scripts/in-netns), so that nothing ever reaches the host's network.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "private_namespace.hpp"

namespace pexil::mdns::testing {

using pexil::testing::in_private_namespace;
using pexil::testing::kTestInterfacePrefix;

// Runs a command through /bin/sh; true when it exits 0.
bool run_shell(const std::string& command);

// Polls `condition` until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace pexil::mdns::testing

#define PEXIL_REQUIRE_PRIVATE_NETNS()                                                    \
  do {                                                                                   \
    if (!::pexil::mdns::testing::in_private_namespace()) {                               \
      GTEST_SKIP() << "needs a private network namespace: run through scripts/in-netns"; \
    }                                                                                    \
  } while (false)
