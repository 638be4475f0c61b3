#pragma once
// A transport that sends nothing: it notes every message the engine hands it, with the
// clock's time, so tests read what went out when.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "mdns/dns_message.hpp"
#include "mdns/record_cache.hpp"
#include "mdns/transport.hpp"

namespace pexil::mdns::testing {

struct SentMessage {
  enum class To { kGroup, kSender };
  To to = To::kGroup;
  IpFamily family = IpFamily::kV4;
  unsigned interface_index = 0;  // for the group
  Message message;
  TimePoint at;
};

class FakeTransport final : public Transport {
 public:
  explicit FakeTransport(std::shared_ptr<const pexil::Clock> clock) : clock_(std::move(clock)) {}

  bool has(IpFamily family) const override { return family == IpFamily::kV4; }
  Result<void> join(IpFamily family, unsigned interface_index) override {
    joined_.insert({family, interface_index});
    return {};
  }
  void leave(IpFamily family, unsigned interface_index) override {
    joined_.erase({family, interface_index});
  }
  Result<void> send_multicast(IpFamily family, std::span<const std::uint8_t> bytes,
                              unsigned interface_index,
                              const std::optional<std::array<std::uint8_t, 4>>&) override {
    note(SentMessage::To::kGroup, family, interface_index, bytes);
    return {};
  }
  Result<void> send_to(IpFamily family, std::span<const std::uint8_t> bytes,
                       const sockaddr_storage&) override {
    note(SentMessage::To::kSender, family, 0, bytes);
    return {};
  }

  // What was sent since the last call.
  std::vector<SentMessage> take_sent() { return std::exchange(sent_, {}); }
  bool joined(IpFamily family, unsigned interface_index) const {
    return joined_.count({family, interface_index}) != 0;
  }

 private:
  void note(SentMessage::To to, IpFamily family, unsigned interface_index,
            std::span<const std::uint8_t> bytes) {
    // What the engine sends must be a message a peer can read.
    auto message = parse_message(bytes);
    ASSERT_TRUE(message.ok()) << message.error();
    sent_.push_back(
        SentMessage{to, family, interface_index, std::move(message).value(), clock_->now()});
  }

  std::shared_ptr<const pexil::Clock> clock_;
  std::vector<SentMessage> sent_;
  std::set<std::pair<IpFamily, unsigned>> joined_;
};

}  // namespace pexil::mdns::testing
