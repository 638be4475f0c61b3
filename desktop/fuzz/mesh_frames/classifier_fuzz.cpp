// Classifies arbitrary lines and checks four invariants:
// - the direct match of the writer's own "msg" layout and the general reading agree;
// - what is read as a frame, written again with the frame writer, is one line that reads
//   back as the same frame;
// - what is read as a foreign frame, written again as a one-peer send, reads back with
//   the same type and data (or, for the three frame types, possibly as a frame);
// - acceptance agrees with nlohmann's parser as a reference for plain JSON: text it
//   rejects (or nests deeper than the limit) is nothing, an object whose last `t` is a
//   string is never nothing, and a foreign frame's data is the value of its last `d`.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mesh/classifier.hpp"
#include "mesh/frame.hpp"
#include "mesh/json_reader.hpp"
#include "mesh/json_writer.hpp"

namespace {

using pexil::mesh::ForeignFrame;
using pexil::mesh::Frame;
using pexil::mesh::LineClass;
using pexil::mesh::NoFrame;

[[noreturn]] void violated(const char* what, std::string_view line) {
  std::fprintf(stderr, "invariant violated: %s\nline: %.*s\n", what, static_cast<int>(line.size()),
               line.data());
  std::abort();
}

// Nesting depth of a value, the outermost array or object counting as 1; iterative so
// that deep input cannot exhaust the stack here.
int nesting(const nlohmann::json& root) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) {
      continue;
    }
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) {
      pending.emplace_back(&child, depth + 1);
    }
  }
  return deepest;
}

bool is_frame_type(std::string_view type) {
  return type == pexil::mesh::kHiType || type == pexil::mesh::kChansType ||
         type == pexil::mesh::kMsgType;
}

void check_against_reference(std::string_view line, const LineClass& outcome) {
  const bool nothing = std::holds_alternative<NoFrame>(outcome);
  // nlohmann skips a byte order mark and ends its input at a NUL byte; for a mesh line the
  // one is not whitespace and the other is never valid anywhere.
  if (line.substr(0, 3) == "\xEF\xBB\xBF" || line.find('\0') != std::string_view::npos) {
    if (!nothing) {
      violated("a line with a byte order mark or a NUL byte was taken", line);
    }
    return;
  }
  const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded() || nesting(value) > pexil::mesh::kMaxNesting) {
    if (!nothing) {
      violated("invalid or too deep JSON was taken", line);
    }
    return;
  }
  const auto* foreign = std::get_if<ForeignFrame>(&outcome);
  if (!value.is_object()) {
    if (foreign != nullptr) {
      violated("a value that is no object became a foreign frame", line);
    }
    return;
  }
  const auto type = value.find("t");
  if (type == value.end() || !type->is_string()) {
    if (foreign != nullptr) {
      violated("an object without a string t became a foreign frame", line);
    }
    return;
  }
  if (nothing) {
    violated("an object with a string t was taken as nothing", line);
  }
  if (foreign != nullptr) {
    const auto data = value.find("d");
    if (foreign->type != type->get_ref<const std::string&>() ||
        foreign->data != (data == value.end() ? nlohmann::json() : *data)) {
      violated("a foreign frame differs from the reference's last t and d", line);
    }
  }
}

void check_frame_round_trip(std::string_view line, const Frame& frame) {
  std::string written = pexil::mesh::frame_line(frame);
  if (written.find('\n') != written.size() - 1) {
    violated("a written frame holds a raw line feed", line);
  }
  written.pop_back();
  if (pexil::mesh::classify_line(written) != LineClass{frame}) {
    violated("a frame written again reads back differently", line);
  }
}

void check_foreign_round_trip(std::string_view line, const ForeignFrame& foreign) {
  std::string written = pexil::mesh::send_to_line(foreign.type, foreign.data);
  if (written.find('\n') != written.size() - 1) {
    violated("a written foreign frame holds a raw line feed", line);
  }
  written.pop_back();
  const LineClass again = pexil::mesh::classify_line(written);
  if (std::holds_alternative<Frame>(again) && is_frame_type(foreign.type)) {
    return;  // data that breaks a variant's rules only through a duplicate name now fits
  }
  if (again != LineClass{foreign}) {
    violated("a foreign frame written again reads back differently", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const LineClass outcome = pexil::mesh::classify_line(line);
  if (pexil::mesh::classify_line_generally(line) != outcome) {
    violated("the written-layout match and the general reading disagree", line);
  }
  check_against_reference(line, outcome);
  if (const auto* frame = std::get_if<Frame>(&outcome)) {
    check_frame_round_trip(line, *frame);
  } else if (const auto* foreign = std::get_if<ForeignFrame>(&outcome)) {
    check_foreign_round_trip(line, *foreign);
  }
  return 0;
}
