/*
 * Turns the raw parts of a command request into what the router needs: the command name decoded
 * from the path, the argument object checked for size, nesting, JSON validity and shape, and
 * whether the request is local. Every refusal text names the command and the reason in one shared
 * form.
 */
#include "shell/gtk/ipc_request.hpp"

#include <string>

#include "base/percent_encoding.hpp"
#include "shell/input_nesting.hpp"

namespace pexil::shell::gtk {
namespace {

std::string refusal_text(std::string_view command, std::string_view reason) {
  std::string text = "invocation of ";
  text += command;
  text += " refused: ";
  text += reason;
  return text;
}

}  // namespace

// Only one leading slash is dropped, so "//x" yields the name "/x".
std::string command_from_path(std::string_view path) {
  if (path.starts_with('/')) {
    path.remove_prefix(1);
  }
  return percent_decode(path);
}

Refusal body_too_large(std::string_view command) {
  return {413, refusal_text(command, "its arguments are larger than " +
                                         std::to_string(kMaxInvocationBody) + " bytes")};
}

// Checks run in order: size, nesting, JSON, object. For example, "[1]" parses but is refused as
// not an object.
Result<nlohmann::json> parse_invocation_body(std::string_view command, std::string_view body) {
  if (body.size() > kMaxInvocationBody) {
    return fail(body_too_large(command).text);
  }
  // Checked before parsing: a value nested deeper takes no part in any command.
  if (!nesting_within(body)) {
    return fail(refusal_text(
        command, "its arguments nest deeper than " + std::to_string(kMaxInputNesting) + " levels"));
  }
  // With exceptions off, malformed input yields a discarded value instead of throwing.
  nlohmann::json args = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) {
    return fail(refusal_text(command, "its arguments are not valid JSON"));
  }
  if (!args.is_object()) {
    return fail(refusal_text(command, "its arguments are not a JSON object"));
  }
  return args;
}

description::Origin request_origin(std::string_view web_view_address,
                                   std::optional<std::string_view> origin_header) {
  std::string page_prefix(kAssetOrigin);
  page_prefix += '/';
  bool page_is_local = web_view_address.starts_with(page_prefix);
  // A missing or empty Origin header counts as local, but the page address must still begin with
  // the asset origin plus "/".
  bool header_is_local = !origin_header || origin_header->empty() || *origin_header == kAssetOrigin;
  return page_is_local && header_is_local ? description::Origin::kLocal
                                          : description::Origin::kRemote;
}

}  // namespace pexil::shell::gtk
