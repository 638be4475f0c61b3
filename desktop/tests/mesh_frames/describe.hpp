/*
 * Turns frames and classifications into one-line text for gtest failure messages. A frame appears
 * as the writer's own line, and a foreign frame as its type and sorted data. The PrintTo overloads
 * let gtest print LineClass, Frame and Msg values in these forms.
 */
#pragma once
// Readable forms of frames and classifications for test failure messages.

#include <ostream>
#include <string>

#include "mesh/classifier.hpp"
#include "mesh/frame.hpp"
#include "mesh/json_writer.hpp"

namespace pexil::mesh {

inline std::string describe(const Frame& frame) {
  std::string line = frame_line(frame);
  // frame_line ends with a line feed; dropping it keeps each failure message on one line.
  line.pop_back();
  return line;
}

inline std::string describe(const LineClass& outcome) {
  if (std::holds_alternative<NoFrame>(outcome)) {
    return "nothing";
  }
  if (const auto* frame = std::get_if<Frame>(&outcome)) {
    return "frame " + describe(*frame);
  }
  const auto& foreign = std::get<ForeignFrame>(outcome);
  std::string text = "foreign ";
  append_json_string(text, foreign.type);
  text += ' ';
  append_sorted_json(text, foreign.data);
  return text;
}

inline void PrintTo(const LineClass& outcome, std::ostream* out) {
  *out << describe(outcome);
}
inline void PrintTo(const Frame& frame, std::ostream* out) {
  *out << describe(frame);
}
inline void PrintTo(const Msg& msg, std::ostream* out) {
  *out << compact_json(msg);
}

}  // namespace pexil::mesh
