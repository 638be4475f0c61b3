#pragma once
// The line protocol of `pexil-headless`: one compact JSON object per line each way.
//   in:      {"id":ID,"cmd":"mesh_start","args":{"nick":"ann"}}   (args optional: {})
//   answers: {"id":ID,"ok":VALUE}  or  {"id":ID,"err":"TEXT"}
//   events:  {"event":"mesh:peers","to":"*","payload":VALUE}      ("*": every web view)
// A line that is no request is answered with an error line whose id is the request's when
// it has one, else null.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/backend.hpp"

namespace pexil::headless {

// How deep a request may nest arrays and objects. Values are echoed back and handed to
// commands, and writing one out recurses once per level; pages never nest this deep.
inline constexpr std::size_t kMaxNesting = 512;

struct Request {
  nlohmann::json id;
  std::string cmd;
  nlohmann::json args;
};

struct BadRequest {
  nlohmann::json id;
  std::string text;
};

// A request, a refusal to answer, or nothing for a blank line.
using ParsedLine = std::variant<std::monostate, Request, BadRequest>;

ParsedLine parse_request(std::string_view line);

// Whether no array or object in the JSON text nests deeper than `limit` (strings are
// skipped, so brackets inside them do not count).
bool nesting_within(std::string_view json_text, std::size_t limit);

// The lines as written, without their line feed.
std::string answer_line(const nlohmann::json& id, const Result<nlohmann::json>& result);
std::string event_line(const shell::EventTarget& target, std::string_view event,
                       const nlohmann::json& payload);
// The same with the payload already written as compact JSON text.
std::string event_line_json(const shell::EventTarget& target, std::string_view event,
                            std::string_view payload_json);

}  // namespace pexil::headless
