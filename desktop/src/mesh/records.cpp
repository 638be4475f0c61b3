#include "mesh/records.hpp"

#include "mesh/json_writer.hpp"

namespace pexil::mesh {

void append_compact(std::string& out, const Msg& msg) {
  out += "{\"id\":";
  append_json_string(out, msg.id);
  out += ",\"chan\":";
  append_json_string(out, msg.chan);
  out += ",\"nick\":";
  append_json_string(out, msg.nick);
  out += ",\"body\":";
  append_json_string(out, msg.body);
  out += ",\"ts\":";
  append_json_string(out, msg.ts);
  out += ",\"kind\":";
  append_json_string(out, msg.kind);
  out += ",\"reply_to\":";
  append_json_string(out, msg.reply_to);
  out += '}';
}

void append_sorted(std::string& out, const Msg& msg) {
  out += "{\"body\":";
  append_json_string(out, msg.body);
  out += ",\"chan\":";
  append_json_string(out, msg.chan);
  out += ",\"id\":";
  append_json_string(out, msg.id);
  out += ",\"kind\":";
  append_json_string(out, msg.kind);
  out += ",\"nick\":";
  append_json_string(out, msg.nick);
  out += ",\"reply_to\":";
  append_json_string(out, msg.reply_to);
  out += ",\"ts\":";
  append_json_string(out, msg.ts);
  out += '}';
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
