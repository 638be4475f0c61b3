#pragma once
// Redeeming the one-time code at the chat server for a session token.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace pexil::devicelink {

// How long the whole exchange may take, from connecting to the last byte of the reply: a
// chat server that never answers must not hold the exchange's thread for ever.
inline constexpr std::chrono::seconds kTokenExchangeTimeLimit{60};

// The most bytes the reply may hold: a token and a few members about the user, far below
// this, while a server that sends without end must not fill the program's memory.
inline constexpr std::uint64_t kMostTokenReplyBytes = std::uint64_t{1} << 20;

// {"code":…,"code_verifier":…,"redirect_uri":…}, compact, in this order.
std::string token_exchange_body(std::string_view code, std::string_view verifier,
                                std::string_view redirect);

// POSTs the body as JSON to `server`'s token address over TLS checked against
// `root_certificates` (PEM), and answers the reply's string member `token`. Fails with the
// HTTP client's text (its time-out text once `time_limit` has passed, its size text for a reply
// over kMostTokenReplyBytes), "server refused the code (<status> <reason>)" for a status outside
// 200 to 299, the JSON reader's text for a body that is not JSON, "the reply nests deeper than
// <n> levels" beyond the bound of all outside JSON (shell::kMaxInputNesting), or "server
// returned no token".
Result<std::string> redeem_code(std::string_view server, std::string_view code,
                                std::string_view verifier, std::string_view redirect,
                                std::string_view root_certificates,
                                std::chrono::seconds time_limit);

}  // namespace pexil::devicelink
