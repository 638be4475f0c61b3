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
#include "shell/reply.hpp"

namespace pexil::headless {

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

// The lines as written, without their line feed. A reply's text goes in unchanged.
std::string answer_line(const nlohmann::json& id, const Result<shell::Reply>& result);
std::string event_line(const shell::EventTarget& target, std::string_view event,
                       const nlohmann::json& payload);
// The same with the payload already written as compact JSON text.
std::string event_line_json(const shell::EventTarget& target, std::string_view event,
                            std::string_view payload_json);

}  // namespace pexil::headless
