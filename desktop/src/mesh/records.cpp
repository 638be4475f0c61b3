#include "mesh/records.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "mesh/json_writer.hpp"

namespace pexil::mesh {

namespace {

// A message's members, each as the text written before its value (the separator and the
// quoted name) and its field.
using MsgMember = std::pair<std::string_view, std::string Msg::*>;

constexpr std::array<MsgMember, 7> kRecordOrder = {{{R"({"id":)", &Msg::id},
                                                    {R"(,"chan":)", &Msg::chan},
                                                    {R"(,"nick":)", &Msg::nick},
                                                    {R"(,"body":)", &Msg::body},
                                                    {R"(,"ts":)", &Msg::ts},
                                                    {R"(,"kind":)", &Msg::kind},
                                                    {R"(,"reply_to":)", &Msg::reply_to}}};

}  // namespace

// Unrolled at compile time: a message is written on every send and every receipt, and a
// loop over the table costs a third more than the members written one by one.
void append_compact(std::string& out, const Msg& msg) {
  [&]<std::size_t... kIndex>(std::index_sequence<kIndex...>) {
    ((out += kRecordOrder[kIndex].first,
      append_json_string(out, msg.*(kRecordOrder[kIndex].second))),
     ...);
  }
  (std::make_index_sequence<kRecordOrder.size()>{});
  out += '}';
}

void append_compact(std::string& out, const PeerView& peer) {
  out += "{\"id\":";
  append_json_text(out, peer.id);
  out += ",\"nick\":";
  append_json_text(out, peer.nick);
  out += ",\"chans\":[";
  for (std::size_t i = 0; i < peer.chans.size(); ++i) {
    if (i != 0) {
      out += ',';
    }
    append_json_text(out, peer.chans[i]);
  }
  out += "]}";
}

void append_compact(std::string& out, const std::vector<PeerView>& peers) {
  out += '[';
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (i != 0) {
      out += ',';
    }
    append_compact(out, peers[i]);
  }
  out += ']';
}

void append_compact(std::string& out, const Passthrough& frame) {
  out += "{\"from\":";
  append_json_text(out, frame.from);
  out += ",\"nick\":";
  append_json_text(out, frame.nick);
  out += ",\"t\":";
  append_json_text(out, frame.t);
  out += ",\"d\":";
  append_sorted_json(out, frame.d);
  out += '}';
}

void append_compact(std::string& out, const Started& started) {
  out += "{\"id\":";
  append_json_text(out, started.id);
  out += '}';
}

}  // namespace pexil::mesh
