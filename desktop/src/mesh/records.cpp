#include "mesh/records.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "mesh/json_writer.hpp"

namespace pexil::mesh {

namespace {

// A message's members: name and field.
using MsgMember = std::pair<std::string_view, std::string Msg::*>;

constexpr std::array<MsgMember, 7> kRecordOrder = {{{"id", &Msg::id},
                                                    {"chan", &Msg::chan},
                                                    {"nick", &Msg::nick},
                                                    {"body", &Msg::body},
                                                    {"ts", &Msg::ts},
                                                    {"kind", &Msg::kind},
                                                    {"reply_to", &Msg::reply_to}}};

constexpr std::array<MsgMember, 7> kSortedOrder = {{{"body", &Msg::body},
                                                    {"chan", &Msg::chan},
                                                    {"id", &Msg::id},
                                                    {"kind", &Msg::kind},
                                                    {"nick", &Msg::nick},
                                                    {"reply_to", &Msg::reply_to},
                                                    {"ts", &Msg::ts}}};

void append_members(std::string& out, const Msg& msg, const std::array<MsgMember, 7>& order) {
  char separator = '{';
  for (const auto& [name, field] : order) {
    out += separator;
    out += '"';
    out += name;
    out += "\":";
    append_json_string(out, msg.*field);
    separator = ',';
  }
  out += '}';
}

}  // namespace

void append_compact(std::string& out, const Msg& msg) {
  append_members(out, msg, kRecordOrder);
}

void append_sorted(std::string& out, const Msg& msg) {
  append_members(out, msg, kSortedOrder);
}

void append_compact(std::string& out, const PeerView& peer) {
  out += "{\"id\":";
  append_json_string(out, peer.id);
  out += ",\"nick\":";
  append_json_string(out, peer.nick);
  out += ",\"chans\":";
  append_string_list(out, peer.chans);
  out += '}';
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
  append_json_string(out, frame.from);
  out += ",\"nick\":";
  append_json_string(out, frame.nick);
  out += ",\"t\":";
  append_json_string(out, frame.t);
  out += ",\"d\":";
  append_sorted_json(out, frame.d);
  out += '}';
}

void append_compact(std::string& out, const Started& started) {
  out += "{\"id\":";
  append_json_string(out, started.id);
  out += '}';
}

}  // namespace pexil::mesh
