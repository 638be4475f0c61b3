#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/frame.hpp"
#include "mesh/json_writer.hpp"
#include "mesh/records.hpp"

namespace pexil::mesh {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(FrameLine, WritesEachVariantCompactlyWithItsMembersInOrder) {
  struct Case {
    Frame frame;
    std::string line;
  };
  const Case cases[] = {
      {Hi{"a1", "ann", {"lobby", "dev"}},
       "{\"t\":\"hi\",\"d\":{\"id\":\"a1\",\"nick\":\"ann\",\"chans\":[\"lobby\",\"dev\"]}}\n"},
      {Chans{"a1", {}}, "{\"t\":\"chans\",\"d\":{\"id\":\"a1\",\"chans\":[]}}\n"},
      {Msg{"n_0123456789ab", "lobby", "ann", "hi", "2026-01-02T03:04:05Z", "", ""},
       "{\"t\":\"msg\",\"d\":{\"id\":\"n_0123456789ab\",\"chan\":\"lobby\",\"nick\":\"ann\","
       "\"body\":\"hi\",\"ts\":\"2026-01-02T03:04:05Z\",\"kind\":\"\",\"reply_to\":\"\"}}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_line(c.frame), c.line);
  }
}

TEST(FrameLine, BodyWithLineFeedsAndQuotesStaysOnOneLine) {
  const Msg msg{"i", "c", "n", "one\n\"two\"\nthree", "t", "", ""};
  const std::string line = frame_line(msg);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_NE(line.find(R"("body":"one\n\"two\"\nthree")"), std::string::npos) << line;
}

TEST(JsonString, EscapesExactlyTheListedCharacters) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1a\x1f", R"("\u0001\u000b\u001a\u001f")"},
      {"/", R"("/")"},
      {"\x7f", "\"\x7f\""},
      {" ~", R"(" ~")"},
      {"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\""},
      // Long enough to take the wide scan, with a character to escape late in it.
      {std::string(40, 'a') + "\n" + std::string(20, 'b'),
       "\"" + std::string(40, 'a') + "\\n" + std::string(20, 'b') + "\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.written);
  }
  // Every control character, each in its one form.
  for (int byte = 0; byte < 0x20; ++byte) {
    std::string out;
    append_json_string(out, std::string(1, static_cast<char>(byte)));
    EXPECT_EQ(out, json(std::string(1, static_cast<char>(byte))).dump()) << byte;
  }
}

TEST(SortedWriter, SortsMembersOfEveryObjectByNameInByteOrder) {
  const json value = json::parse(
      R"({"b":1,"a":{"z":[{"y":true,"x":null}],"\u00e9":"","B":"","_":2.5},"A":[1,-2,"s"]})");
  EXPECT_EQ(sorted_json_text(value),
            "{\"A\":[1,-2,\"s\"],\"a\":{\"B\":\"\",\"_\":2.5,\"z\":[{\"x\":null,\"y\":true}],"
            "\"\xc3\xa9\":\"\"},\"b\":1}");
}

TEST(SortedWriter, OneToOneSendPutsDBeforeTAndEndsTheLine) {
  EXPECT_EQ(send_to_line("file.ack", json::parse(R"({"b":2,"a":1})")),
            "{\"d\":{\"a\":1,\"b\":2},\"t\":\"file.ack\"}\n");
  EXPECT_EQ(send_to_line("x", nullptr), "{\"d\":null,\"t\":\"x\"}\n");
}

TEST(Records, CompactFormsKeepTheRecordOrder) {
  const Msg msg{"n_1", "c", "ann", "b", "t", "me", "n_0"};
  EXPECT_EQ(
      compact_json(msg),
      R"({"id":"n_1","chan":"c","nick":"ann","body":"b","ts":"t","kind":"me","reply_to":"n_0"})");
  EXPECT_EQ(compact_json(std::vector<PeerView>{{"b", "bob", {"x"}}, {"a", "ann", {}}}),
            R"([{"id":"b","nick":"bob","chans":["x"]},{"id":"a","nick":"ann","chans":[]}])");
  EXPECT_EQ(compact_json(std::vector<PeerView>{}), "[]");
  EXPECT_EQ(compact_json(Passthrough{"p", "", "file.ack", json::parse(R"({"seq":1,"id":"f"})")}),
            R"({"from":"p","nick":"","t":"file.ack","d":{"id":"f","seq":1}})");
  EXPECT_EQ(compact_json(Passthrough{"p", "bob", "x", nullptr}),
            R"({"from":"p","nick":"bob","t":"x","d":null})");
  EXPECT_EQ(compact_json(Started{"node"}), R"({"id":"node"})");
}

// The event payloads built through nlohmann::ordered_json come out byte for byte as the
// compact writer writes them, escapes included.
TEST(Records, OrderedJsonConversionMatchesTheCompactForm) {
  const std::string awkward = "q\"b\\s/\x7f\x01\n\xc3\xa9";
  const Msg msg{awkward, "c", "n", awkward, "t", "", awkward};
  EXPECT_EQ(ordered_json(msg).dump(), compact_json(msg));
  const PeerView peer{"i", awkward, {awkward, ""}};
  EXPECT_EQ(ordered_json(peer).dump(), compact_json(peer));
  const Passthrough frame{"i", "n", "t", json::parse(R"({"z":[1,{"b":2,"a":1}],"a":"x"})")};
  EXPECT_EQ(ordered_json(frame).dump(), compact_json(frame));
  EXPECT_EQ(ordered_json(Started{"s"}).dump(), compact_json(Started{"s"}));
  // nlohmann::json (sorted members) carries the same values.
  EXPECT_EQ(json(msg), json::parse(compact_json(msg)));
}

// A message's text has its members in the record's order, written out here byte for byte,
// whatever the fields hold, after whatever the text held before.
TEST(Records, MessageTextKeepsTheRecordOrderWhateverTheFieldsHold) {
  const std::string awkward = "q\"b\\s/\x7f\x01\x1f\b\f\r\t\n\xc3\xa9\xe2\x80\xa8";
  // DEL, U+00E9 and U+2028 go out as they are; the controls take their short or \u forms.
  const std::string written =
      "\"q\\\"b\\\\s/\x7f\\u0001\\u001f\\b\\f\\r\\t\\n\xc3\xa9\xe2\x80\xa8\"";
  struct Case {
    Msg msg;
    std::string text;
  };
  const Case cases[] = {
      {{"n_0123456789ab", "general", "ann", "hello", "2024-01-01T00:00:00Z", "", ""},
       R"({"id":"n_0123456789ab","chan":"general","nick":"ann","body":"hello",)"
       R"("ts":"2024-01-01T00:00:00Z","kind":"","reply_to":""})"},
      {{"n_1", "c", "ann", "b", "t", "me", "n_0"},
       R"({"id":"n_1","chan":"c","nick":"ann","body":"b","ts":"t","kind":"me","reply_to":"n_0"})"},
      {{awkward, awkward, awkward, awkward, awkward, awkward, awkward},
       "{\"id\":" + written + ",\"chan\":" + written + ",\"nick\":" + written +
           ",\"body\":" + written + ",\"ts\":" + written + ",\"kind\":" + written +
           ",\"reply_to\":" + written + "}"},
      {{"", "", "", "", "", "", ""},
       R"({"id":"","chan":"","nick":"","body":"","ts":"","kind":"","reply_to":""})"},
  };
  for (const auto& c : cases) {
    std::string text = "kept:";
    append_compact(text, c.msg);
    EXPECT_EQ(text, "kept:" + c.text);
  }
}

// A peer's nickname and channels may come from a discovery record, in any bytes; the text
// for the pages stays UTF-8, with U+FFFD where nlohmann's replacing writer puts it.
TEST(Records, BytesThatAreNotUtf8ComeOutAsReplacementCharacters) {
  const std::string bad = "a\xff\xc3(\xed\xa0\x80\"z";
  const PeerView peer{"p", bad, {bad, "ok"}};
  const std::string replaced = json(bad).dump(-1, ' ', false, json::error_handler_t::replace);
  EXPECT_EQ(compact_json(peer),
            R"({"id":"p","nick":)" + replaced + R"(,"chans":[)" + replaced + R"(,"ok"]})");
  EXPECT_EQ(compact_json(Passthrough{"p", bad, "t", nullptr}),
            R"({"from":"p","nick":)" + replaced + R"(,"t":"t","d":null})");
  EXPECT_TRUE(json::accept(compact_json(peer)));
}

// Data nested far deeper than a thread's stack could follow by recursion (as a page once
// sent to a one-peer send) is written all the same.
TEST(SortedWriter, WritesValuesNestedDeeperThanAnyStackWithoutRecursing) {
  constexpr std::size_t kDepth = 400000;
  json value = json::object({{"b", 1}, {"a", json::array({true, nullptr})}});
  json* innermost = &value;
  json deep = json::array();
  innermost = &deep;
  for (std::size_t i = 1; i < kDepth; ++i) {
    *innermost = json::array({json()});
    innermost = &(*innermost)[0];
  }
  *innermost = std::move(value);
  const std::string expected =
      std::string(kDepth - 1, '[') + R"({"a":[true,null],"b":1})" + std::string(kDepth - 1, ']');
  EXPECT_TRUE(sorted_json_text(deep) == expected);
  EXPECT_TRUE(send_to_line("deep", deep) == "{\"d\":" + expected + ",\"t\":\"deep\"}\n");
}

}  // namespace
}  // namespace pexil::mesh
