#pragma once
// The two JSON writers of the mesh. Both are compact (no space, no line feed) and escape
// exactly: quotation mark and backslash with a backslash; backspace, form feed, line feed,
// carriage return and tab as their two-character escapes; every other byte below 0x20 as
// \u00XX in lowercase hexadecimal; everything else (slash, DEL, non-ASCII) as its bytes.
// So written text never holds a raw line feed, which keeps the line feed the frame
// separator. Texts are UTF-8 and written as given.
//
// The record writer (record_writer.hpp) keeps members in the order of each record's member
// table; the sorted writer here puts the members of every object in byte order of their names.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pexil::mesh {

void append_json_string(std::string& out, std::string_view text);
void append_string_list(std::string& out, const std::vector<std::string>& list);
// The same for text that may not be UTF-8: ill-formed bytes come out as U+FFFD, as
// nlohmann writes them with its replacing error handler.
void append_json_text(std::string& out, std::string_view text);

// Appends `value` with the members of every object sorted by name in byte order, and
// numbers in nlohmann's form (the same value, not necessarily the digits it came in). It
// keeps its own stack, so a value nested however deep never runs the thread out of stack.
void append_sorted_json(std::string& out, const nlohmann::json& value);
std::string sorted_json_text(const nlohmann::json& value);

// The line of a one-peer send: {"d":DATA,"t":TYPE} with the sorted writer, `d` before `t`
// because of that sorting, and one line feed.
std::string send_to_line(std::string_view type, const nlohmann::json& data);

}  // namespace pexil::mesh
