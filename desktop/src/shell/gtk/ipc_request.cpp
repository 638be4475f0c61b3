#include "shell/gtk/ipc_request.hpp"

#include <string>

namespace pexil::shell::gtk {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string refusal_text(std::string_view command, std::string_view reason) {
  std::string text = "invocation of ";
  text += command;
  text += " refused: ";
  text += reason;
  return text;
}

}  // namespace

std::string command_from_path(std::string_view path) {
  if (path.starts_with('/')) {
    path.remove_prefix(1);
  }
  std::string name;
  name.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int high = hex_value(path[i + 1]);
      int low = hex_value(path[i + 2]);
      if (high >= 0 && low >= 0) {
        name.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    name.push_back(path[i]);
  }
  return name;
}

Refusal body_too_large(std::string_view command) {
  return {413, refusal_text(command, "its arguments are larger than " +
                                         std::to_string(kMaxInvocationBody) + " bytes")};
}

Result<nlohmann::json> parse_invocation_body(std::string_view command, std::string_view body) {
  if (body.size() > kMaxInvocationBody) {
    return fail(body_too_large(command).text);
  }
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
  bool header_is_local = !origin_header || origin_header->empty() || *origin_header == kAssetOrigin;
  return page_is_local && header_is_local ? description::Origin::kLocal
                                          : description::Origin::kRemote;
}

}  // namespace pexil::shell::gtk
