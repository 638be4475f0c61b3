/*
 * The compact text form of each record, written by append_record from the record's member table; a
 * peer list is its views, each written the same way, joined by commas inside brackets.
 */
#include "mesh/records.hpp"

#include "mesh/record_writer.hpp"

namespace pexil::mesh {

void append_compact(std::string& out, const Msg& msg) {
  append_record(out, msg);
}

void append_compact(std::string& out, const PeerView& peer) {
  append_record(out, peer);
}

void append_compact(std::string& out, const std::vector<PeerView>& peers) {
  // An empty list comes out as "[]", and no comma goes before the first view.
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
  append_record(out, frame);
}

void append_compact(std::string& out, const Started& started) {
  append_record(out, started);
}

}  // namespace pexil::mesh
