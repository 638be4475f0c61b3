/*
 * Test helpers that read a browse channel until a wanted event arrives or a deadline passes.
 * wait_resolved and wait_removed each build a predicate over the BrowseEvent variant and pass it
 * to wait_for_event, which skips events that do not match and waits again after any error except a
 * closed channel.
 */
#pragma once
// Reading a browse channel until a wanted event arrives, within a bounded time.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "mdns/responder.hpp"

namespace pexil::mdns::testing {

// The first event for which `wanted` holds; other events are skipped. None at the limit.
inline std::optional<BrowseEvent> wait_for_event(
    BrowseChannel& channel, const std::function<bool(const BrowseEvent&)>& wanted,
    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Each wait gets only the time left before one shared deadline, so skipped events and failed
    // waits never stretch the total past limit; e.g. with a 10 s limit and 3 s spent, the next
    // wait asks for 7 s.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // duration_cast truncates toward zero, so less than 1 ms left counts as none.
    if (left.count() <= 0) {
      return std::nullopt;
    }
    auto event = channel.wait_next(left);
    if (!event) {
      // Only a closed channel ends the wait early; any other error, such as a time-out, loops back
      // with whatever time remains.
      if (event.error() == "browse channel closed") {
        return std::nullopt;
      }
      continue;
    }
    if (wanted(*event)) {
      return std::move(event).value();
    }
  }
}

inline std::optional<ResolvedService> wait_resolved(
    BrowseChannel& channel, const std::string& full_name,
    const std::function<bool(const ResolvedService&)>& also = nullptr,
    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto event = wait_for_event(
      channel,
      [&](const BrowseEvent& e) {
        const auto* resolved = std::get_if<ServiceResolved>(&e);
        // `also` may be null, and then a matching full name is enough.
        return resolved != nullptr && resolved->service.full_name == full_name &&
               (!also || also(resolved->service));
      },
      limit);
  if (!event) {
    return std::nullopt;
  }
  // The predicate accepts only ServiceResolved, so this std::get cannot throw.
  return std::get<ServiceResolved>(*event).service;
}

inline bool wait_removed(BrowseChannel& channel, const std::string& full_name,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return wait_for_event(
             channel,
             [&](const BrowseEvent& e) {
               const auto* removed = std::get_if<ServiceRemoved>(&e);
               return removed != nullptr && removed->full_name == full_name;
             },
             limit)
      .has_value();
}

}  // namespace pexil::mdns::testing
