#pragma once
// The records that cross between the mesh and the pages: `Msg` (also the data of a "msg"
// frame), `PeerView`, `Passthrough` and `Started`. Each has a compact text form with its
// members in the record's order: the one form of the events' payloads and the commands'
// answers. The conversions to nlohmann's JSON types read them as values (nlohmann::json
// sorts the members, nlohmann::ordered_json keeps their order).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mesh/member_table.hpp"

namespace pexil::mesh {

// One nearby chat message.
struct Msg {
  std::string id;
  std::string chan;
  std::string nick;
  std::string body;
  std::string ts;
  std::string kind;      // empty for an ordinary message
  std::string reply_to;  // empty when it answers no message

  bool operator==(const Msg&) const = default;
};

template <>
struct MemberTable<Msg> {
  static constexpr std::tuple kMembers{Member("id", &Msg::id),
                                       Member("chan", &Msg::chan),
                                       Member("nick", &Msg::nick),
                                       Member("body", &Msg::body),
                                       Member("ts", &Msg::ts),
                                       Member("kind", &Msg::kind),
                                       Member("reply_to", &Msg::reply_to)};
  static constexpr RecordTexts kTexts = RecordTexts::kValidUtf8;
};

// One linked peer as the pages see it.
struct PeerView {
  std::string id;
  std::string nick;
  std::vector<std::string> chans;

  bool operator==(const PeerView&) const = default;
};

template <>
struct MemberTable<PeerView> {
  static constexpr std::tuple kMembers{Member("id", &PeerView::id), Member("nick", &PeerView::nick),
                                       Member("chans", &PeerView::chans)};
  static constexpr RecordTexts kTexts = RecordTexts::kUnchecked;
};

// A foreign frame as the pages receive it.
struct Passthrough {
  std::string from;  // node id of the link's remote peer
  std::string nick;  // that peer's nickname, empty when the peer table has no entry
  std::string t;     // the frame's type
  nlohmann::json d;  // the frame's data, null when the line had none

  bool operator==(const Passthrough&) const = default;
};

template <>
struct MemberTable<Passthrough> {
  static constexpr std::tuple kMembers{Member("from", &Passthrough::from),
                                       Member("nick", &Passthrough::nick),
                                       Member("t", &Passthrough::t), Member("d", &Passthrough::d)};
  static constexpr RecordTexts kTexts = RecordTexts::kUnchecked;
};

// The answer of mesh_start.
struct Started {
  std::string id;

  bool operator==(const Started&) const = default;
};

template <>
struct MemberTable<Started> {
  static constexpr std::tuple kMembers{Member("id", &Started::id)};
  static constexpr RecordTexts kTexts = RecordTexts::kUnchecked;
};

// Compact text, members in the record's order, no line feed. A Passthrough's `d` comes
// out with the members of its objects sorted by name. A message's texts are valid UTF-8 on
// every path that makes one (a page's arguments, a classified frame); the texts of a peer
// view or a passthrough may come from a discovery record, and bytes there that are not
// UTF-8 come out as U+FFFD, so the text is always fit for a page.
void append_compact(std::string& out, const Msg& msg);
void append_compact(std::string& out, const PeerView& peer);
void append_compact(std::string& out, const std::vector<PeerView>& peers);
void append_compact(std::string& out, const Passthrough& frame);
void append_compact(std::string& out, const Started& started);

template <class Record>
std::string compact_json(const Record& record) {
  std::string out;
  out.reserve(128);
  append_compact(out, record);
  return out;
}

// Conversions found by nlohmann's serializer (`Json j = msg;`), for nlohmann::json and
// nlohmann::ordered_json alike: the members of the record's table, in its order.
template <class Json, TabledRecord Record>
void to_json(Json& json, const Record& record) {
  json = Json::object();
  for_each_member<Record>(
      [&](const auto& member) { json[std::string(member.name)] = Json(record.*member.field); });
}

}  // namespace pexil::mesh
