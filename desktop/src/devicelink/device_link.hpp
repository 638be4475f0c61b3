#pragma once
// The device link: signs this client in to a chat server through the user's default
// browser, with a proof key (PKCE, S256) and a one-shot loopback listener. Every call
// stands alone; nothing is stored or emitted, and nothing is logged but a missing random
// source, which the panic hook reports.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "devicelink/loopback_listener.hpp"
#include "devicelink/pkce.hpp"
#include "devicelink/token_exchange.hpp"

namespace pexil::devicelink {

// What an attempt takes from the world, passed in so that tests can bring their own.
struct DeviceLinkEnvironment {
  // Hands an address to the default browser; returns once the handler has taken it.
  std::function<Result<void>(const std::string& address)> open_url;
  // The host-name tool: a name looked up through the search path, or a path.
  std::string hostname_tool = "hostname";
  // Times the approval window and the pauses between accept attempts.
  std::shared_ptr<Clock> clock;
  // How long the browser has to come back, from when the link address was handed over.
  std::chrono::milliseconds approval_window = std::chrono::seconds(180);
  // How long one connection may take to deliver its request line, in real time: the socket
  // enforces it.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(10);
  EntropySource entropy;
  // PEM roots that the token exchange trusts.
  std::string_view root_certificates;
  // Bounds the whole token exchange.
  std::chrono::seconds exchange_time_limit = kTokenExchangeTimeLimit;
};

// The system's URL opener, clock, random source and the built-in roots.
DeviceLinkEnvironment production_environment();

// An attempt whose browser came back with a code. The listener stays open, no longer
// accepted from, until the attempt is dropped.
struct ApprovedLink {
  LoopbackListener listener;
  std::string server;
  std::string code;
  std::string verifier;
  std::string redirect;
  std::string_view root_certificates;
  std::chrono::seconds exchange_time_limit;

  // The token exchange: the session token that `server` issued for the code, or the failure.
  Result<std::string> redeem() const;
};

// Prepares the attempt and answers the browser's returns on the calling thread until one
// brings a code (the approved attempt) or the attempt fails (the failure text). `web` is the
// host of the device-link page; absent means `server`.
Result<ApprovedLink> await_approval(const std::string& server, std::optional<std::string> web,
                                    const DeviceLinkEnvironment& environment);

// Answers the session token that `server` issued, or the failure text, all on the calling
// thread.
Result<std::string> start_device_link(const std::string& server, std::optional<std::string> web,
                                      const DeviceLinkEnvironment& environment);

// Runs a task on another thread, or fails when none may start.
using Spawner = std::function<Result<void>(std::function<void()>)>;
using TokenCallback = std::function<void(Result<std::string>)>;

// The page command: waits for the browser on the calling thread (the listener's), then hands
// the token exchange to `spawn`, so that the listener's thread is let go while the chat
// server answers; when no thread may start, the exchange runs here. `done` gets the token or
// the failure text, once.
void start_device_link(const std::string& server, std::optional<std::string> web,
                       const DeviceLinkEnvironment& environment, const Spawner& spawn,
                       TokenCallback done);

// What one return of the browser amounts to, by the first case that fits.
struct ReturnVerdict {
  enum class Outcome { kWait, kRefused, kCode };
  Outcome outcome;
  std::string_view title;
  std::string_view message;
  std::string value;  // the decoded `error` for kRefused, the decoded `code` for kCode
};
ReturnVerdict judge_return(const std::optional<std::string>& query,
                           std::string_view expected_state);

}  // namespace pexil::devicelink
