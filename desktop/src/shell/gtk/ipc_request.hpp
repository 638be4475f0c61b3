#pragma once
// The parts of a page's command request that need no web view: the command name in the
// address, the argument body, and whether the request comes from the application's own pages.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "description/permissions.hpp"
#include "shell/asset_protocol.hpp"

namespace pexil::shell::gtk {

// The largest argument body taken. The biggest legitimate one is a nearby file chunk
// (48 KiB as Base64 inside a frame); a page that posts more is refused before parsing.
inline constexpr std::size_t kMaxInvocationBody = 1024 * 1024;

// The status of a refused request and the text the page's call is rejected with.
struct Refusal {
  int status = 400;
  std::string text;
};

// The command named by the path of "ipc://localhost/<command>": everything after the first
// "/", percent-decoded. Whatever bytes that yields are the name; only the router judges it.
std::string command_from_path(std::string_view path);

// The argument object of the body, or the refusal: too large, nested too deep, not JSON, or
// not an object. The transport hands a refusal on with the invocation: only commands that
// read arguments answer with it.
Result<nlohmann::json> parse_invocation_body(std::string_view command, std::string_view body);
Refusal body_too_large(std::string_view command);

// Local only when the requesting web view shows a page of the asset origin and the request
// names no other origin. WebKit sends an Origin header with its requests but may leave it
// empty on custom schemes; when it is there it must be the asset origin, which keeps out
// frames of other origins inside an application page.
description::Origin request_origin(std::string_view web_view_address,
                                   std::optional<std::string_view> origin_header);

}  // namespace pexil::shell::gtk
