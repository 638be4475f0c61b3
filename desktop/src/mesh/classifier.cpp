#include "mesh/classifier.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/byte_scan.hpp"
#include "mesh/json_reader.hpp"

namespace pexil::mesh {

namespace {

enum class FrameType { kNone, kHi, kChans, kMsg };

// Names here are a few bytes long: a plain loop beats a call to memcmp.
bool same_name(std::string_view expected, std::string_view name) {
  if (expected.size() != name.size()) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (expected[i] != name[i]) {
      return false;
    }
  }
  return true;
}

FrameType frame_type_named(std::string_view name) {
  if (same_name(kHiType, name)) {
    return FrameType::kHi;
  }
  if (same_name(kChansType, name)) {
    return FrameType::kChans;
  }
  if (same_name(kMsgType, name)) {
    return FrameType::kMsg;
  }
  return FrameType::kNone;
}

// What a member `t` held.
struct TypeValue {
  enum class Kind { kAbsent, kString, kTypeObject, kOther };
  Kind kind = Kind::kAbsent;
  std::string name;

  FrameType frame_type() const {
    return kind == Kind::kString || kind == Kind::kTypeObject ? frame_type_named(name)
                                                              : FrameType::kNone;
  }
};

// Members of the outermost array or object are enclosed by one level.
constexpr int kMemberDepth = 1;

// The value of `t` one level inside the outermost object: a string, an object whose only
// member has the value null, or anything else (read to check the line's validity).
bool read_type_value(JsonCursor& cursor, TypeValue& out) {
  constexpr int kDepth = kMemberDepth;
  out.name.clear();
  if (cursor.peek() == '"') {
    out.kind = TypeValue::Kind::kString;
    return cursor.read_string(out.name);
  }
  out.kind = TypeValue::Kind::kOther;
  if (cursor.peek() != '{') {
    return cursor.skip_value(kDepth);
  }
  // Opening this object reaches level 2, which the limit always allows.
  int members = 0;
  bool only_null = true;
  const bool valid = cursor.read_members([&](std::string_view name) {
    ++members;
    if (members == 1) {
      out.name = name;
    }
    if (cursor.peek() == 'n') {
      return cursor.read_literal("null");
    }
    only_null = false;
    return cursor.skip_value(kDepth + 1);
  });
  if (!valid) {
    return false;
  }
  if (members == 1 && only_null) {
    out.kind = TypeValue::Kind::kTypeObject;
  } else {
    out.name.clear();
  }
  return true;
}

// The frame readers below start at the data value, one level inside the outermost array or
// object, and answer false both for invalid text and for data that breaks the variant's
// rules; the caller tells the two apart by reading the value again as plain JSON.
constexpr int kDataDepth = kMemberDepth;

bool read_string_list(JsonCursor& cursor, std::vector<std::string>& out) {
  if (!cursor.consume('[')) {
    return false;
  }
  cursor.skip_whitespace();
  if (cursor.consume(']')) {
    return true;
  }
  for (;;) {
    if (cursor.peek() != '"' || !cursor.read_string(out.emplace_back())) {
      return false;
    }
    cursor.skip_whitespace();
    if (cursor.consume(']')) {
      return true;
    }
    if (!cursor.consume(',')) {
      return false;
    }
    cursor.skip_whitespace();
  }
}

// The members of a variant's data object: their names, where each goes, and which are
// required. `read_member` reads the value of member `index`.
template <std::size_t N, class ReadMember>
bool read_data_object(JsonCursor& cursor, const std::array<std::string_view, N>& names,
                      std::uint32_t required, ReadMember read_member) {
  std::uint32_t seen = 0;
  const bool valid = cursor.read_members([&](std::string_view name) {
    std::size_t index = 0;
    while (index < N && !same_name(names[index], name)) {
      ++index;
    }
    if (index == N) {
      return cursor.skip_value(kDataDepth + 1);
    }
    const std::uint32_t bit = 1u << index;
    if ((seen & bit) != 0 || !read_member(cursor, index)) {
      return false;
    }
    seen |= bit;
    return true;
  });
  if (!valid) {
    return false;
  }
  return (seen & required) == required;
}

bool read_text_member(JsonCursor& cursor, std::string& out) {
  return cursor.peek() == '"' && cursor.read_string(out);
}

bool read_member_value(JsonCursor& cursor, std::string& out) {
  return read_text_member(cursor, out);
}

bool read_member_value(JsonCursor& cursor, std::vector<std::string>& out) {
  return read_string_list(cursor, out);
}

// A frame's data object read by its record's member table; `required` holds a bit for each
// member, in the table's order, that must be present.
template <TabledRecord Record>
bool read_record(JsonCursor& cursor, Record& record, std::uint32_t required) {
  static constexpr auto kNames = member_names<Record>();
  return read_data_object(cursor, kNames, required, [&](JsonCursor& c, std::size_t index) {
    bool read = false;
    std::size_t at = 0;
    for_each_member<Record>([&](const auto& member) {
      if (at++ == index) {
        read = read_member_value(c, record.*member.field);
      }
    });
    return read;
  });
}

bool read_hi(JsonCursor& cursor, Hi& hi) {
  return read_record(cursor, hi, 0b111);
}

bool read_chans(JsonCursor& cursor, Chans& chans) {
  return read_record(cursor, chans, 0b11);
}

// A message's members, all texts, in the table's order: read by index without a dispatch.
std::array<std::string*, kMemberCount<Msg>> msg_fields(Msg& msg) {
  std::array<std::string*, kMemberCount<Msg>> fields{};
  std::size_t at = 0;
  for_each_member<Msg>([&](const auto& member) { fields[at++] = &(msg.*member.field); });
  return fields;
}

bool read_msg(JsonCursor& cursor, Msg& msg) {
  const auto fields = msg_fields(msg);
  if (cursor.peek() == '[') {
    // The field values in order: five required, `kind` and `reply_to` optional.
    cursor.consume('[');
    cursor.skip_whitespace();
    std::size_t count = 0;
    if (!cursor.consume(']')) {
      for (;;) {
        if (count == fields.size() || !read_text_member(cursor, *fields[count])) {
          return false;
        }
        ++count;
        cursor.skip_whitespace();
        if (cursor.consume(']')) {
          break;
        }
        if (!cursor.consume(',')) {
          return false;
        }
        cursor.skip_whitespace();
      }
    }
    return count >= 5;
  }
  static constexpr auto kNames = member_names<Msg>();
  return read_data_object(cursor, kNames, 0b11111, [&](JsonCursor& c, std::size_t index) {
    return read_text_member(c, *fields[index]);
  });
}

// The fixed text of a "msg" line as the frame writer lays it out: what comes before the
// first field's text, and what follows each field's text.
constexpr TextPieces<1, 3> kWrittenMsgOpenPieces{
    {{R"({"t":"msg","d":)", kMemberLead<Msg, 0>, R"(")"}}};
constexpr auto kWrittenMsgOpen =
    join_texts<joined_size(kWrittenMsgOpenPieces)>(kWrittenMsgOpenPieces);

constexpr TextPieces<kMemberCount<Msg>, 3> written_msg_after_pieces() {
  TextPieces<kMemberCount<Msg>, 3> pieces{};
  constexpr auto kNames = member_names<Msg>();
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (i + 1 < kNames.size()) {
      pieces[i] = {R"(",")", kNames[i + 1], R"(":")"};
    } else {
      pieces[i] = {R"("}})", "", ""};
    }
  }
  return pieces;
}
constexpr auto kWrittenMsgAfterPieces = written_msg_after_pieces();
constexpr auto kWrittenMsgAfter =
    join_texts<joined_size(kWrittenMsgAfterPieces)>(kWrittenMsgAfterPieces);

// A "msg" line exactly as the frame writer lays it out (every field present, in order,
// nothing between the tokens) with no escape in any field. Most lines on a link are such,
// and matching the layout directly costs a fraction of reading it member by member. Any
// other line answers false, and the general reading, which takes such a line the same
// way, reads it instead.
bool read_written_msg(std::string_view line, Msg& msg) {
  static constexpr std::string_view kOpen = kWrittenMsgOpen[0];
  // What follows each field's text, its closing quotation mark first.
  static constexpr auto kAfter = [] {
    std::array<std::string_view, kMemberCount<Msg>> texts{};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      texts[i] = kWrittenMsgAfter[i];
    }
    return texts;
  }();
  if (!line.starts_with(kOpen)) {
    return false;
  }
  const char* p = line.data() + kOpen.size();
  const char* const end = line.data() + line.size();
  const auto fields = msg_fields(msg);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    bool invalid_utf8 = false;
    const std::size_t run = short_string_run(p, end, invalid_utf8);
    p += run;
    const std::string_view after = kAfter[i];
    if (invalid_utf8 || static_cast<std::size_t>(end - p) < after.size() ||
        std::memcmp(p, after.data(), after.size()) != 0) {
      return false;
    }
    fields[i]->assign(p - run, run);
    p += after.size();
  }
  return p == end;
}

bool read_frame_data(JsonCursor& cursor, FrameType type, Frame& out) {
  switch (type) {
    case FrameType::kHi:
      return read_hi(cursor, out.emplace<Hi>());
    case FrameType::kChans:
      return read_chans(cursor, out.emplace<Chans>());
    case FrameType::kMsg:
      return read_msg(cursor, out.emplace<Msg>());
    case FrameType::kNone:
      break;
  }
  return false;
}

bool at_end_after_whitespace(JsonCursor& cursor) {
  cursor.skip_whitespace();
  return cursor.at_end();
}

// The classifiers below fill `result`, which classify_line hands back without a copy: a
// frame is read straight into its place there.
void classify_array(JsonCursor& cursor, LineClass& result) {
  // Arrays are never foreign frames: whatever breaks the rules here makes nothing.
  result = NoFrame{};
  cursor.consume('[');
  cursor.skip_whitespace();
  std::string type_name;
  if (cursor.peek() != '"' || !cursor.read_string(type_name)) {
    return;
  }
  const FrameType type = frame_type_named(type_name);
  if (type == FrameType::kNone) {
    return;
  }
  cursor.skip_whitespace();
  if (!cursor.consume(',')) {
    return;
  }
  cursor.skip_whitespace();
  Frame& frame = result.emplace<Frame>();
  if (!read_frame_data(cursor, type, frame)) {
    result = NoFrame{};
    return;
  }
  cursor.skip_whitespace();
  if (!cursor.consume(']') || !at_end_after_whitespace(cursor)) {
    result = NoFrame{};
  }
}

void classify_object(std::string_view line, JsonCursor& cursor, LineClass& result) {
  int t_count = 0;
  int d_count = 0;
  TypeValue type;
  // The last `d`: absent, read as plain JSON, or read straight into `frame` (when the
  // only `t` so far named a variant, the data is read as that variant first).
  enum class Data { kAbsent, kJson, kFrame };
  Data data_state = Data::kAbsent;
  nlohmann::json data;
  Frame& frame = result.emplace<Frame>();
  std::size_t data_offset = 0;
  bool read_as_frame = false;

  const bool valid = cursor.read_members([&](std::string_view name) {
    if (same_name("t", name)) {
      ++t_count;
      return read_type_value(cursor, type);
    }
    if (!same_name("d", name)) {
      return cursor.skip_value(kMemberDepth);
    }
    ++d_count;
    data_offset = cursor.offset();
    const FrameType frame_type =
        t_count == 1 && d_count == 1 ? type.frame_type() : FrameType::kNone;
    if (frame_type != FrameType::kNone) {
      read_as_frame = true;
      if (read_frame_data(cursor, frame_type, frame)) {
        data_state = Data::kFrame;
        return true;
      }
      cursor.seek(data_offset);
    }
    data = nullptr;
    data_state = Data::kJson;
    return cursor.read_value(data, kMemberDepth);
  });
  if (!valid) {
    result = NoFrame{};
    return;
  }
  if (!at_end_after_whitespace(cursor)) {
    result = NoFrame{};
    return;
  }

  const FrameType frame_type = t_count == 1 && d_count == 1 ? type.frame_type() : FrameType::kNone;
  if (frame_type != FrameType::kNone) {
    if (data_state == Data::kFrame) {
      return;
    }
    if (!read_as_frame) {
      // `d` came before `t`: read it again, now as the variant's data.
      JsonCursor again(line);
      again.seek(data_offset);
      if (read_frame_data(again, frame_type, frame)) {
        return;
      }
    }
  }
  if (type.kind != TypeValue::Kind::kString) {
    result = NoFrame{};
    return;
  }
  if (data_state == Data::kFrame) {
    // The data fitted the variant but the line is no frame (a later `t`): it is wanted
    // as plain JSON after all.
    JsonCursor again(line);
    again.seek(data_offset);
    data = nullptr;
    if (!again.read_value(data, kMemberDepth)) {
      result = NoFrame{};
      return;
    }
  }
  result = ForeignFrame{std::move(type.name), std::move(data)};
}

}  // namespace

LineClass classify_line(std::string_view line) {
  LineClass result;
  auto& msg = std::get<Msg>(result.emplace<Frame>(std::in_place_type<Msg>));
  if (read_written_msg(line, msg)) {
    return result;
  }
  return classify_line_generally(line);
}

LineClass classify_line_generally(std::string_view line) {
  LineClass result;
  JsonCursor cursor(line);
  cursor.skip_whitespace();
  if (cursor.peek() == '{') {
    classify_object(line, cursor, result);
  } else if (cursor.peek() == '[') {
    classify_array(cursor, result);
  }
  return result;
}

}  // namespace pexil::mesh
