/*
 * Turns protocol lines into requests and builds answer and event lines. Parsing refuses in stages:
 * blank, too deeply nested, not JSON, not an object, no cmd. The id is kept once one is found, so
 * a later refusal can still be matched to its request. Output lines are assembled from compact
 * JSON pieces, so a reply's text or a ready payload goes in without being parsed again.
 */
#include "headless/protocol.hpp"

#include <fmt/format.h>

#include "shell/input_nesting.hpp"

namespace pexil::headless {
namespace {

using Json = nlohmann::json;

// Compact, and never throwing: text that is not valid UTF-8 is written with U+FFFD.
std::string compact(const Json& value) {
  // Indent -1 writes no line breaks, which keeps each value on one protocol line.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

ParsedLine parse_request(std::string_view line) {
  if (blank(line)) {
    return std::monostate{};
  }
  // Checked before parsing, so a deeply nested line is refused without being parsed.
  if (!shell::nesting_within(line)) {
    return BadRequest{nullptr,
                      fmt::format("request nests deeper than {} levels", shell::kMaxInputNesting)};
  }
  Json request;
  try {
    request = Json::parse(line);
  } catch (const Json::exception& error) {
    // Not only syntax: a number too large for a double (1e999) is refused as out of range.
    return BadRequest{nullptr, fmt::format("request is not JSON: {}", error.what())};
  }
  if (!request.is_object()) {
    return BadRequest{nullptr,
                      fmt::format("request is not a JSON object, found {}", request.type_name())};
  }
  // An id of any JSON type is echoed back as given; a missing one becomes null.
  Json id = request.contains("id") ? std::move(request["id"]) : Json(nullptr);
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return BadRequest{std::move(id), "request has no \"cmd\" text"};
  }
  auto args = request.find("args");
  // Missing or null args become an empty object; any other value passes through as it is, even one
  // that is not an object.
  return Request{std::move(id), cmd->get<std::string>(),
                 args == request.end() || args->is_null() ? Json::object() : std::move(*args)};
}

std::string answer_line(const Json& id, const Result<shell::Reply>& result) {
  if (result) {
    return fmt::format(R"({{"id":{},"ok":{}}})", compact(id), result->text());
  }
  return fmt::format(R"({{"id":{},"err":{}}})", compact(id), compact(Json(result.error())));
}

std::string event_line(const shell::EventTarget& target, std::string_view event,
                       const Json& payload) {
  return event_line_json(target, event, compact(payload));
}

std::string event_line_json(const shell::EventTarget& target, std::string_view event,
                            std::string_view payload_json) {
  return fmt::format(R"({{"event":{},"to":{},"payload":{}}})", compact(Json(event)),
                     compact(Json(target.label.value_or("*"))), payload_json);
}

}  // namespace pexil::headless
