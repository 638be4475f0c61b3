#pragma once
// The compact writer of every tabled record: `{"name":value,...}` with the members in their
// table's order. Unrolled at compile time, each member's lead text a constant: a message is
// written on every send and every receipt, and a loop over the table costs a third more than
// the members written one by one.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mesh/json_writer.hpp"
#include "mesh/member_table.hpp"

namespace pexil::mesh {

template <RecordTexts kTexts>
void append_member_value(std::string& out, const std::string& text) {
  if constexpr (kTexts == RecordTexts::kValidUtf8) {
    append_json_string(out, text);
  } else {
    append_json_text(out, text);
  }
}

template <RecordTexts kTexts>
void append_member_value(std::string& out, const std::vector<std::string>& list) {
  if constexpr (kTexts == RecordTexts::kValidUtf8) {
    append_string_list(out, list);
  } else {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i != 0) {
        out += ',';
      }
      append_json_text(out, list[i]);
    }
    out += ']';
  }
}

// A foreign frame's data: its objects' members sorted by name.
template <RecordTexts>
void append_member_value(std::string& out, const nlohmann::json& value) {
  append_sorted_json(out, value);
}

template <TabledRecord Record>
void append_record(std::string& out, const Record& record) {
  using Table = MemberTable<Record>;
  [&]<std::size_t... kIndex>(std::index_sequence<kIndex...>) {
    ((out += kMemberLead<Record, kIndex>,
      append_member_value<Table::kTexts>(out, record.*(std::get<kIndex>(Table::kMembers).field))),
     ...);
  }
  (std::make_index_sequence<kMemberCount<Record>>{});
  out += '}';
}

}  // namespace pexil::mesh
