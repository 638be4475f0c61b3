#pragma once
// The mesh frame in memory and its one line on the wire: {"t":TYPE,"d":DATA} written
// compactly, data members in the order of their record's member table, and one line feed.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mesh/records.hpp"

namespace pexil::mesh {

// The sender's greeting, the first frame each side writes on every link.
struct Hi {
  std::string id;
  std::string nick;
  std::vector<std::string> chans;

  bool operator==(const Hi&) const = default;
};

template <>
struct MemberTable<Hi> {
  static constexpr std::tuple kMembers{Member("id", &Hi::id), Member("nick", &Hi::nick),
                                       Member("chans", &Hi::chans)};
  static constexpr RecordTexts kTexts = RecordTexts::kValidUtf8;
};

// The sender's channel list has changed: the whole new list.
struct Chans {
  std::string id;
  std::vector<std::string> chans;

  bool operator==(const Chans&) const = default;
};

template <>
struct MemberTable<Chans> {
  static constexpr std::tuple kMembers{Member("id", &Chans::id), Member("chans", &Chans::chans)};
  static constexpr RecordTexts kTexts = RecordTexts::kValidUtf8;
};

// Type names on the wire ("t").
inline constexpr std::string_view kHiType = "hi";
inline constexpr std::string_view kChansType = "chans";
inline constexpr std::string_view kMsgType = "msg";

using Frame = std::variant<Hi, Chans, Msg>;

std::string_view frame_type_name(const Frame& frame);

// The frame's bytes as one buffer (room for the whole line reserved up front), ending in a
// line feed, ready for a single write.
std::string frame_line(const Frame& frame);
// The same line appended to `out`, for callers that keep one buffer for many lines.
void append_frame_line(std::string& out, const Frame& frame);

}  // namespace pexil::mesh
