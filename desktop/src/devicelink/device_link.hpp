#pragma once
// The device link: signs this client in to a chat server through the user's default
// browser, with a proof key (PKCE, S256) and a one-shot loopback listener. Every call
// stands alone; nothing is stored, logged or emitted.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "devicelink/pkce.hpp"

namespace pexil::devicelink {

// What an attempt takes from the world, passed in so that tests can bring their own.
struct DeviceLinkEnvironment {
  // Hands an address to the default browser; returns once the handler has taken it.
  std::function<Result<void>(const std::string& address)> open_url;
  // The host-name tool: a name looked up through the search path, or a path.
  std::string hostname_tool = "hostname";
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // How long the browser has to come back, from when the link address was handed over.
  std::chrono::milliseconds approval_window = std::chrono::seconds(180);
  // How long one connection may take to deliver its request line.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(10);
  EntropySource entropy;
  // PEM roots that the token exchange trusts.
  std::string_view root_certificates;
};

// The system's URL opener, clock, sleep, random source and the built-in roots.
DeviceLinkEnvironment production_environment();

// Answers the session token that `server` issued, or the failure text. `web` is the host of
// the device-link page; absent means `server`.
Result<std::string> start_device_link(const std::string& server, std::optional<std::string> web,
                                      const DeviceLinkEnvironment& environment);

// The page command, in the production environment.
Result<std::string> start_device_link(const std::string& server, std::optional<std::string> web);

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
