#pragma once
// Classifies one line of a link (without its line feed) as a frame, a foreign frame or
// nothing. Reading never fails: whatever is not a frame or a foreign frame is nothing.
//
// Frame: exactly one JSON value (whitespace around it allowed, nesting at most
// kMaxNesting levels) that is an object with one `t` and one `d`, in either order, other
// members skipped; `t` is "hi", "chans" or "msg" byte for byte, or an object whose only
// member is that name with the value null; `d` holds the variant's members with their
// exact JSON types, each at most once, others skipped ("msg" may leave out `kind` and
// `reply_to`). Also accepted: the whole frame as the array [type name, data], and the data
// of "msg" as an array of five to seven strings in field order.
//
// A member named twice inside `d` makes no frame only when it is one of the variant's
// own members: other members are skipped (checked only as JSON), whatever they hold and
// however often they appear, like other members at the outer level.
//
// Foreign frame: otherwise, an object (same value rules) whose last `t` is a string: that
// type, and the last `d` as data (null when there is none).

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "mesh/frame.hpp"

namespace pexil::mesh {

struct ForeignFrame {
  std::string type;
  nlohmann::json data;

  bool operator==(const ForeignFrame&) const = default;
};

// A line that is neither a frame nor a foreign frame.
struct NoFrame {
  bool operator==(const NoFrame&) const = default;
};

using LineClass = std::variant<NoFrame, Frame, ForeignFrame>;

LineClass classify_line(std::string_view line);

// The general reading alone. `classify_line` first matches lines in the frame writer's own
// "msg" layout directly and reads the others this way; both give the same class for every
// line.
LineClass classify_line_generally(std::string_view line);

}  // namespace pexil::mesh
