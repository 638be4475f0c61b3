/*
 * Builds the JSON body of the code redemption and POSTs it over TLS with the given roots, bounded
 * in time and size, then pulls the token out of the reply; each failing step returns its own error
 * text instead of throwing.
 */
#include "devicelink/token_exchange.hpp"

#include <nlohmann/json.hpp>

#include "devicelink/link_address.hpp"
#include "net/http_client.hpp"
#include "shell/input_nesting.hpp"

namespace pexil::devicelink {

std::string token_exchange_body(std::string_view code, std::string_view verifier,
                                std::string_view redirect) {
  // ordered_json keeps insertion order, so the body lists code, code_verifier, redirect_uri in
  // that order.
  nlohmann::ordered_json body;
  body["code"] = code;
  body["code_verifier"] = verifier;
  body["redirect_uri"] = redirect;
  return body.dump();
}

Result<std::string> redeem_code(std::string_view server, std::string_view code,
                                std::string_view verifier, std::string_view redirect,
                                std::string_view root_certificates,
                                std::chrono::seconds time_limit) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = token_address(server);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = token_exchange_body(code, verifier, redirect);
  request.ca_pem = std::string(root_certificates);
  request.timeout = time_limit;
  request.most_body_bytes = kMostTokenReplyBytes;

  auto reply = net::perform(request);
  if (!reply) {
    return std::move(reply).take_error();
  }
  if (reply->status < 200 || reply->status > 299) {
    const std::string_view reason = net::reason_phrase(reply->status);
    // For status 404 the text is "server refused the code (404 ", then net::reason_phrase's text,
    // then ")"; an empty phrase is shown as "<unknown status code>".
    return fail("server refused the code (" + std::to_string(reply->status) + " " +
                std::string(reason.empty() ? "<unknown status code>" : reason) + ")");
  }
  // The depth is checked before parsing, so a deeply nested body is refused before the JSON reader
  // walks it.
  if (!shell::nesting_within(reply->body)) {
    return fail("the reply nests deeper than " + std::to_string(shell::kMaxInputNesting) +
                " levels");
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(reply->body);
  } catch (const nlohmann::json::exception& error) {
    return fail(error.what());
  }
  // A body such as [] or "x" parses but is not an object; a "token" holding a number fails the
  // same way below.
  if (!value.is_object()) {
    return fail("server returned no token");
  }
  const auto token = value.find("token");
  if (token == value.end() || !token->is_string()) {
    return fail("server returned no token");
  }
  return token->get<std::string>();
}

}  // namespace pexil::devicelink
