#pragma once
// A record's members as data: each member's name on the wire and its field, in the order the
// record fixes. Every record the mesh writes specialises `MemberTable` once, beside its
// definition, and its compact writer, its nlohmann conversions and the classifier's member
// names all come from that one list, so a member is named in one place.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace pexil::mesh {

template <class Record, class Field>
struct Member {
  constexpr Member(std::string_view name_in, Field Record::*field_in)
      : name(name_in), field(field_in) {}

  std::string_view name;
  Field Record::*field;
};

// Whether a record's texts are known to be valid UTF-8 (every path that makes one checks),
// or may hold other bytes (from a discovery record) that the writer must replace.
enum class RecordTexts { kValidUtf8, kUnchecked };

// Specialised for each record with
//   static constexpr std::tuple kMembers{Member(name, &Record::field), ...};
//   static constexpr RecordTexts kTexts = ...;
template <class Record>
struct MemberTable;

template <class Record>
concept TabledRecord = requires {
  MemberTable<Record>::kMembers;
  MemberTable<Record>::kTexts;
};

template <TabledRecord Record>
inline constexpr std::size_t kMemberCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(MemberTable<Record>::kMembers)>>;

// Calls `visit(member)` for each member in the record's order.
template <TabledRecord Record, class Visit>
constexpr void for_each_member(Visit&& visit) {
  std::apply([&](const auto&... member) { (visit(member), ...); }, MemberTable<Record>::kMembers);
}

// The members' names in the record's order.
template <TabledRecord Record>
constexpr std::array<std::string_view, kMemberCount<Record>> member_names() {
  std::array<std::string_view, kMemberCount<Record>> names{};
  std::size_t i = 0;
  for_each_member<Record>([&](const auto& member) { names[i++] = member.name; });
  return names;
}

// Texts made at compile time from pieces, kept in one buffer: text `i` is its pieces joined.
template <std::size_t kCount, std::size_t kBytes>
struct TextTable {
  std::array<char, kBytes> chars{};
  std::array<std::size_t, kCount + 1> starts{};

  constexpr std::string_view operator[](std::size_t i) const {
    return {chars.data() + starts[i], starts[i + 1] - starts[i]};
  }
};

template <std::size_t kCount, std::size_t kPieces>
using TextPieces = std::array<std::array<std::string_view, kPieces>, kCount>;

template <std::size_t kCount, std::size_t kPieces>
constexpr std::size_t joined_size(const TextPieces<kCount, kPieces>& pieces) {
  std::size_t size = 0;
  for (const auto& text : pieces) {
    for (std::string_view piece : text) {
      size += piece.size();
    }
  }
  return size;
}

template <std::size_t kBytes, std::size_t kCount, std::size_t kPieces>
constexpr TextTable<kCount, kBytes> join_texts(const TextPieces<kCount, kPieces>& pieces) {
  TextTable<kCount, kBytes> table;
  std::size_t at = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    table.starts[i] = at;
    for (std::string_view piece : pieces[i]) {
      for (char c : piece) {
        table.chars[at++] = c;
      }
    }
  }
  table.starts[kCount] = at;
  return table;
}

// What the compact writer puts before each member's value: `{"name":` for the first member,
// `,"name":` for the others.
template <TabledRecord Record>
constexpr TextPieces<kMemberCount<Record>, 3> member_lead_pieces() {
  TextPieces<kMemberCount<Record>, 3> pieces{};
  const auto names = member_names<Record>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    pieces[i] = {i == 0 ? std::string_view(R"({")") : std::string_view(R"(,")"), names[i], R"(":)"};
  }
  return pieces;
}

template <TabledRecord Record>
inline constexpr auto kMemberLeadPieces = member_lead_pieces<Record>();
template <TabledRecord Record>
inline constexpr auto kMemberLeads =
    join_texts<joined_size(kMemberLeadPieces<Record>)>(kMemberLeadPieces<Record>);
// One lead as a constant of its own, so that a writer unrolled over the members appends a
// text whose bytes and length the compiler knows.
template <TabledRecord Record, std::size_t kIndex>
inline constexpr std::string_view kMemberLead = kMemberLeads<Record>[kIndex];

}  // namespace pexil::mesh
