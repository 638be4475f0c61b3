#include "mesh/frame.hpp"

#include "mesh/json_writer.hpp"
#include "mesh/record_writer.hpp"

namespace pexil::mesh {

namespace {

struct TypeName {
  std::string_view operator()(const Hi&) const { return kHiType; }
  std::string_view operator()(const Chans&) const { return kChansType; }
  std::string_view operator()(const Msg&) const { return kMsgType; }
};

// Room for the line as written when nothing in it needs escaping, so that one allocation
// usually holds it: the frame's own text, each member's name and quotes, and the values.
struct LineSize {
  template <TabledRecord Record>
  std::size_t operator()(const Record& record) const {
    std::size_t size = 16 + 16 * kMemberCount<Record>;
    for_each_member<Record>([&](const auto& member) { size += value(record.*member.field); });
    return size;
  }
  static std::size_t value(const std::string& text) { return text.size(); }
  static std::size_t value(const std::vector<std::string>& items) {
    std::size_t size = 2;
    for (const auto& item : items) {
      size += item.size() + 3;
    }
    return size;
  }
};

}  // namespace

std::string_view frame_type_name(const Frame& frame) {
  return std::visit(TypeName{}, frame);
}

std::string frame_line(const Frame& frame) {
  std::string out;
  append_frame_line(out, frame);
  return out;
}

void append_frame_line(std::string& out, const Frame& frame) {
  out.reserve(out.size() + std::visit(LineSize{}, frame));
  out += "{\"t\":";
  append_json_string(out, frame_type_name(frame));
  out += ",\"d\":";
  std::visit([&out](const auto& data) { append_record(out, data); }, frame);
  out += "}\n";
}

}  // namespace pexil::mesh
