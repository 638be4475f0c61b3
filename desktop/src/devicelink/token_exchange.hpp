#pragma once
// Redeeming the one-time code at the chat server for a session token.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace pexil::devicelink {

// {"code":…,"code_verifier":…,"redirect_uri":…}, compact, in this order.
std::string token_exchange_body(std::string_view code, std::string_view verifier,
                                std::string_view redirect);

// POSTs the body as JSON to `server`'s token address over TLS checked against
// `root_certificates` (PEM), and answers the reply's string member `token`. Fails with the
// HTTP client's text, "server refused the code (<status> <reason>)" for a status outside
// 200 to 299, the JSON reader's text for a body that is not JSON, or "server returned no
// token".
Result<std::string> redeem_code(std::string_view server, std::string_view code,
                                std::string_view verifier, std::string_view redirect,
                                std::string_view root_certificates);

}  // namespace pexil::devicelink
