#include "mesh/frame.hpp"

#include "mesh/json_writer.hpp"

namespace pexil::mesh {

namespace {

struct DataWriter {
  std::string& out;

  void operator()(const Hi& hi) const {
    out += "{\"id\":";
    append_json_string(out, hi.id);
    out += ",\"nick\":";
    append_json_string(out, hi.nick);
    out += ",\"chans\":";
    append_string_list(out, hi.chans);
    out += '}';
  }
  void operator()(const Chans& chans) const {
    out += "{\"id\":";
    append_json_string(out, chans.id);
    out += ",\"chans\":";
    append_string_list(out, chans.chans);
    out += '}';
  }
  void operator()(const Msg& msg) const { append_compact(out, msg); }
};

struct TypeName {
  std::string_view operator()(const Hi&) const { return kHiType; }
  std::string_view operator()(const Chans&) const { return kChansType; }
  std::string_view operator()(const Msg&) const { return kMsgType; }
};

// Room for the line as written when nothing in it needs escaping, so that one allocation
// usually holds it.
struct LineSize {
  std::size_t operator()(const Hi& hi) const {
    return 64 + hi.id.size() + hi.nick.size() + list(hi.chans);
  }
  std::size_t operator()(const Chans& chans) const {
    return 64 + chans.id.size() + list(chans.chans);
  }
  std::size_t operator()(const Msg& msg) const {
    return 128 + msg.id.size() + msg.chan.size() + msg.nick.size() + msg.body.size() +
           msg.ts.size() + msg.kind.size() + msg.reply_to.size();
  }
  static std::size_t list(const std::vector<std::string>& items) {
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
  std::visit(DataWriter{out}, frame);
  out += "}\n";
}

}  // namespace pexil::mesh
