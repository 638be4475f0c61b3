/*
 * Checks classify_line, which sorts one line into nothing, a known Frame, or a ForeignFrame that
 * carries a type name and its parsed data. A table of Case rows pairs each line with the LineClass
 * it must give, and the small helpers nothing, frame, foreign and foreign_null build those
 * expectations. One test runs the whole table. Others probe the kMaxNesting bound from both sides,
 * check UTF-8 at every offset of long strings, and confirm that foreign data is kept as a parsed
 * value. Failures print through the PrintTo overloads in describe.hpp.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe.hpp"
#include "mesh/classifier.hpp"
#include "mesh/json_reader.hpp"
#include "mesh/json_writer.hpp"

namespace pexil::mesh {
namespace {

using nlohmann::json;

// Expected result for lines the classifier rejects outright, as listed in the last group of the
// table.
LineClass nothing() {
  return NoFrame{};
}
// Frame converts implicitly into LineClass here, so any of the known variants can be passed.
LineClass frame(Frame f) {
  return f;
}
// The data is given as JSON text and parsed here, so the expectation compares by value and the
// member order in data_json does not matter.
LineClass foreign(std::string type, const char* data_json) {
  return ForeignFrame{std::move(type), json::parse(data_json)};
}
// Foreign result for a line with no d member, whose data is JSON null, as the rows "only t of hi"
// and "empty type" show.
LineClass foreign_null(std::string type) {
  return ForeignFrame{std::move(type), nullptr};
}

// Message with kind and reply_to empty. The classifier yields this when the data omits those two
// members or gives only five strings.
const Msg kMsg{"n_0123456789ab", "lobby", "ann", "hello", "2026-01-02T03:04:05Z", "", ""};
// The same message with kind and reply_to set, matching the seven-string and reordered-member
// rows.
const Msg kFullMsg{"n_0123456789ab", "lobby", "ann", "hello", "2026-01-02T03:04:05Z", "me", "n_1"};
// Object form of kMsg's data: the five required members, without kind or reply_to.
constexpr const char* kMsgData =
    R"({"id":"n_0123456789ab","chan":"lobby","nick":"ann","body":"hello","ts":"2026-01-02T03:04:05Z"})";

// Wraps data as the d of a msg frame with t first; for example, msg_line("1") gives
// {"t":"msg","d":1}.
std::string msg_line(const std::string& data) {
  return R"({"t":"msg","d":)" + data + "}";
}

// Arrays nested `levels` deep: [[...]].
std::string nested_arrays(int levels) {
  // For example, levels = 3 gives "[[[]]]". The empty innermost array is itself a level, so the
  // text holds exactly levels nested containers.
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// One table row: a name for the failure message, the input line, and the LineClass that
// classify_line must return.
struct Case {
  const char* name;
  std::string line;
  LineClass expected;
};

// The rows fall in three groups. The first reads as known frames. The second has a string t whose
// data does not fit the variant it names, or names no variant, and reads as foreign. The third
// yields nothing.
std::vector<Case> cases() {
  // Rules the rows pin down. When t or d repeats, the last one counts, and a repeated d makes the
  // frame foreign even if both copies fit. A repeated unknown member inside known data is skipped,
  // but a repeated known member makes the frame foreign. t may be an object whose only member
  // names the type with a null value, and this works only in the object frame form. The array form
  // ["type", data] gives a frame only for a known variant whose data fits; otherwise it gives
  // nothing rather than a foreign frame.
  return {
      // Frames in their usual shape and the shapes the reader must also take.
      {"msg with t first", msg_line(kMsgData), frame(kMsg)},
      {"msg with d first", std::string(R"({"d":)") + kMsgData + R"(,"t":"msg"})", frame(kMsg)},
      {"msg with extra members at both levels",
       R"({"x":[1,{"y":null}],"t":"msg","v":2,"d":{"extra":{"a":[]},"id":"n_0123456789ab","chan":"lobby","nick":"ann","body":"hello","ts":"2026-01-02T03:04:05Z","n":1.5}})",
       frame(kMsg)},
      {"msg with members of d in another order",
       R"({"t":"msg","d":{"reply_to":"n_1","ts":"2026-01-02T03:04:05Z","kind":"me","body":"hello","nick":"ann","chan":"lobby","id":"n_0123456789ab"}})",
       frame(kFullMsg)},
      {"msg data as five strings",
       R"({"t":"msg","d":["n_0123456789ab","lobby","ann","hello","2026-01-02T03:04:05Z"]})",
       frame(kMsg)},
      {"msg data as seven strings",
       R"({"t":"msg","d":["n_0123456789ab","lobby","ann","hello","2026-01-02T03:04:05Z","me","n_1"]})",
       frame(kFullMsg)},
      {"msg data as six strings", R"({"t":"msg","d":["i","c","n","b","t","k"]})",
       frame(Msg{"i", "c", "n", "b", "t", "k", ""})},
      {"whole frame as a two-element array", std::string(R"(["msg",)") + kMsgData + "]",
       frame(kMsg)},
      {"array frame with msg data as strings", R"( [ "msg" , ["i","c","n","b","t"] ] )",
       frame(Msg{"i", "c", "n", "b", "t", "", ""})},
      {"type as an object holding only the type with null",
       R"({"t":{"hi":null},"d":{"id":"a","nick":"ann","chans":["x"]}})",
       frame(Hi{"a", "ann", {"x"}})},
      {"type object after the data", R"({"d":{"id":"a","chans":[]},"t":{"chans":null}})",
       frame(Chans{"a", {}})},
      {"hi", R"({"t":"hi","d":{"id":"a","nick":"ann","chans":["x","",  "x"]}})",
       frame(Hi{"a", "ann", {"x", "", "x"}})},
      {"chans with an empty list", R"({"t":"chans","d":{"id":"a","chans":[]}})",
       frame(Chans{"a", {}})},
      {"whitespace of all four kinds around and inside",
       " \t\r\n{ \"t\" :\t\"chans\" ,\r\n\"d\": { \"chans\" : [ \"x\" ] , \"id\" : \"a\" } }\t \r",
       frame(Chans{"a", {"x"}})},
      {"names and texts with escapes",
       R"({"\u0074":"\u006dsg","d":{"id":"i","chan":"c\/d","nick":"\u00e9","body":"a\nb\"\\ \ud83d\ude00","ts":"t"}})",
       frame(Msg{"i", "c/d", "\xc3\xa9", "a\nb\"\\ \xf0\x9f\x98\x80", "t", "", ""})},
      {"unknown member of d given twice is skipped",
       R"({"t":"chans","d":{"x":1,"id":"a","x":2,"chans":[]}})", frame(Chans{"a", {}})},
      {"frame written by the sorted writer", send_to_line("msg", json::parse(kMsgData)),
       frame(kMsg)},

      // Lines whose t names a variant but whose data breaks its rules: foreign frames.
      {"kind null", msg_line(R"({"id":"i","chan":"c","nick":"n","body":"b","ts":"t","kind":null})"),
       foreign("msg", R"({"id":"i","chan":"c","nick":"n","body":"b","ts":"t","kind":null})")},
      {"number for a text", msg_line(R"({"id":1,"chan":"c","nick":"n","body":"b","ts":"t"})"),
       foreign("msg", R"({"id":1,"chan":"c","nick":"n","body":"b","ts":"t"})")},
      {"required member missing", msg_line(R"({"id":"i","chan":"c","nick":"n","body":"b"})"),
       foreign("msg", R"({"id":"i","chan":"c","nick":"n","body":"b"})")},
      {"member of d given twice, last kept",
       msg_line(R"({"id":"i","chan":"c","nick":"n","body":"b","ts":"t","body":"b2"})"),
       foreign("msg", R"({"id":"i","chan":"c","nick":"n","body":"b2","ts":"t"})")},
      {"d given twice, last kept",
       std::string(R"({"t":"msg","d":)") + kMsgData + R"(,"d":{"x":1}})",
       foreign("msg", R"({"x":1})")},
      {"d given twice, both fitting",
       std::string(R"({"t":"msg","d":)") + kMsgData + R"(,"d":)" + kMsgData + "}",
       foreign("msg", kMsgData)},
      {"t given twice after fitting data",
       std::string(R"({"t":"msg","d":)") + kMsgData + R"(,"t":"msg"})", foreign("msg", kMsgData)},
      {"t given twice, last counts", R"({"t":"hi","t":"file.chunk","d":1})",
       foreign("file.chunk", "1")},
      {"four strings for msg", msg_line(R"(["i","c","n","b"])"),
       foreign("msg", R"(["i","c","n","b"])")},
      {"eight strings for msg", msg_line(R"(["i","c","n","b","t","k","r","x"])"),
       foreign("msg", R"(["i","c","n","b","t","k","r","x"])")},
      {"hi data as an array", R"({"t":"hi","d":["a","ann",[]]})",
       foreign("hi", R"(["a","ann",[]])")},
      {"hi without chans", R"({"t":"hi","d":{"id":"a","nick":"ann"}})",
       foreign("hi", R"({"id":"a","nick":"ann"})")},
      {"chans holding a number", R"({"t":"chans","d":{"id":"a","chans":["x",1]}})",
       foreign("chans", R"({"id":"a","chans":["x",1]})")},
      {"chans as a string", R"({"t":"chans","d":{"id":"a","chans":"x"}})",
       foreign("chans", R"({"id":"a","chans":"x"})")},
      {"only t of hi", R"({"t":"hi"})", foreign_null("hi")},
      {"type in other letter case", std::string(R"({"t":"Msg","d":)") + kMsgData + "}",
       foreign("Msg", kMsgData)},
      {"type with a trailing space", R"({"t":"hi ","d":null})", foreign("hi ", "null")},
      {"other type, d first", R"({"d":{"b":1,"a":[true,false,null]},"t":"file.chunk"})",
       foreign("file.chunk", R"({"a":[true,false,null],"b":1})")},
      {"empty type", R"({"t":""})", foreign_null("")},
      {"duplicate member inside foreign data, last kept", R"({"t":"x","d":{"a":1,"a":{"b":2}}})",
       foreign("x", R"({"a":{"b":2}})")},
      {"numbers keep their values",
       R"({"t":"n","d":[0,-0,-1,1.5,-2.5e-3,1E2,18446744073709551615,-9223372036854775808,18446744073709551616,1e-400]})",
       foreign(
           "n",
           R"([0,0,-1,1.5,-0.0025,100.0,18446744073709551615,-9223372036854775808,1.8446744073709552e19,0.0])")},

      // Nothing.
      {"empty line", "", nothing()},
      {"whitespace only", " \t\r", nothing()},
      {"not JSON", "hello", nothing()},
      {"second value after a frame", msg_line(kMsgData) + " " + msg_line(kMsgData), nothing()},
      {"anything after the value", msg_line(kMsgData) + "x", nothing()},
      {"a string", R"("hi")", nothing()},
      {"a number", "1", nothing()},
      {"null", "null", nothing()},
      {"array that is no frame", R"(["file.chunk",{}])", nothing()},
      {"array frame with three elements", std::string(R"(["msg",)") + kMsgData + ",1]", nothing()},
      {"array frame with hi data as an array", R"(["hi",["a","ann",[]]])", nothing()},
      {"array frame with a type object", R"([{"hi":null},{"id":"a","nick":"n","chans":[]}])",
       nothing()},
      {"object without t", R"({"d":{"id":"a","chans":[]}})", nothing()},
      {"t a number", R"({"t":1,"d":{}})", nothing()},
      {"t null", R"({"t":null,"d":{}})", nothing()},
      {"t given twice, last not a string", R"({"t":"x","t":2})", nothing()},
      {"type object with two members",
       R"({"t":{"hi":null,"x":null},"d":{"id":"a","nick":"n","chans":[]}})", nothing()},
      {"type object with the name twice",
       R"({"t":{"hi":null,"hi":null},"d":{"id":"a","nick":"n","chans":[]}})", nothing()},
      {"type object with a value", R"({"t":{"hi":0},"d":{"id":"a","nick":"n","chans":[]}})",
       nothing()},
      {"type object of another case", R"({"t":{"Hi":null},"d":{"id":"a","nick":"n","chans":[]}})",
       nothing()},
      {"trailing comma", R"({"t":"x","d":[1,],})", nothing()},
      {"comment", R"({"t":"x" /* c */})", nothing()},
      {"NaN", R"({"t":"x","d":NaN})", nothing()},
      {"infinity by overflow", R"({"t":"x","d":1e400})", nothing()},
      {"infinity by overflow in a skipped member",
       R"({"t":"chans","x":-1e400,"d":{"id":"a","chans":[]}})", nothing()},
      {"integer too long for a double", R"({"t":"x","d":1)" + std::string(400, '0') + "}",
       nothing()},
      {"single quotes", R"({'t':'x'})", nothing()},
      {"leading zero", R"({"t":"x","d":01})", nothing()},
      {"leading plus", R"({"t":"x","d":+1})", nothing()},
      {"bare fraction point", R"({"t":"x","d":1.})", nothing()},
      {"form feed as whitespace", "\f{\"t\":\"x\"}", nothing()},
      {"no-break space as whitespace", "\xc2\xa0{\"t\":\"x\"}", nothing()},
      {"raw control character in a string", "{\"t\":\"x\x01\"}", nothing()},
      {"raw tab in a string", "{\"t\":\"x\ty\"}", nothing()},
      {"lone high surrogate", R"({"t":"\ud83d"})", nothing()},
      {"lone low surrogate", R"({"t":"\ude00x"})", nothing()},
      {"high surrogate before another escape", R"({"t":"\ud83d\n"})", nothing()},
      {"unknown escape", R"({"t":"\x41"})", nothing()},
      {"short unicode escape", R"({"t":"\u41"})", nothing()},
      {"invalid UTF-8 in a string", "{\"t\":\"\xff\"}", nothing()},
      {"overlong UTF-8 in a string", "{\"t\":\"\xc0\xaf\"}", nothing()},
      {"encoded surrogate in a string", "{\"t\":\"\xed\xa0\x80\"}", nothing()},
      {"NUL byte between members", std::string("{\"t\":\"x\"\0}", 10), nothing()},
      {"unterminated string", R"({"t":"x)", nothing()},
      {"unterminated object", R"({"t":"x")", nothing()},
      {"invalid text inside skipped member", R"({"t":"x","y":[1 2]})", nothing()},
      {"invalid text inside valid frame data", R"({"t":"chans","d":{"id":"a","chans":[],"z":tru}})",
       nothing()},
  };
}

// Uses EXPECT, so every row runs even after a mismatch; each failure names the row and shows its
// line.
TEST(Classifier, ClassifiesEveryCaseOfTheTable) {
  for (const Case& c : cases()) {
    EXPECT_EQ(classify_line(c.line), c.expected) << c.name << "\n  line: " << c.line;
  }
}

// The outermost value counts as the first level; 127 levels are the most.
TEST(Classifier, NestingOf127LevelsIsTheMost) {
  // Builds a line whose deepest container sits at a given level, and gives what classify_line
  // should return when that depth is accepted.
  struct DepthCase {
    const char* name;
    std::string (*line)(int levels);
    LineClass (*accepted)(int levels);
  };
  // Subtracting 1 or 2 from levels accounts for the frame object and, in the last two cases, the
  // data object around the nested arrays, so the deepest array always sits at exactly levels.
  const DepthCase depth_cases[] = {
      {"foreign data",
       [](int levels) { return R"({"t":"x","d":)" + nested_arrays(levels - 1) + "}"; },
       [](int levels) {
         // Rebuilds the parsed form of nested_arrays(levels - 1). It starts from one empty array
         // and wraps it levels - 2 more times; for example, levels = 4 runs two wraps, giving
         // [[[]]].
         json data = json::array();
         for (int i = 2; i < levels; ++i) {
           data = json::array({data});
         }
         return LineClass{ForeignFrame{"x", data}};
       }},
      {"member skipped beside a frame",
       [](int levels) {
         return R"({"t":"chans","x":)" + nested_arrays(levels - 1) +
                R"(,"d":{"id":"a","chans":[]}})";
       },
       [](int) {
         return frame(Chans{"a", {}});
       }},
      {"member skipped inside frame data",
       [](int levels) {
         return R"({"t":"chans","d":{"id":"a","x":)" + nested_arrays(levels - 2) +
                R"(,"chans":[]}})";
       },
       [](int) {
         return frame(Chans{"a", {}});
       }},
      {"member skipped inside the data of an array frame",
       [](int levels) {
         return R"(["chans",{"id":"a","x":)" + nested_arrays(levels - 2) + R"(,"chans":[]}])";
       },
       [](int) {
         return frame(Chans{"a", {}});
       }},
  };
  for (const auto& c : depth_cases) {
    // Both the level just below the bound and the bound itself must be accepted.
    for (int levels : {kMaxNesting - 1, kMaxNesting}) {
      EXPECT_EQ(classify_line(c.line(levels)), c.accepted(levels)) << c.name << " " << levels;
    }
    // One level more is nothing, and so is far more (no stack is spent on it).
    EXPECT_EQ(classify_line(c.line(kMaxNesting + 1)), nothing()) << c.name;
    // Far past the bound, the line must still come back as nothing, however deep it goes.
    EXPECT_EQ(classify_line(c.line(100'000)), nothing()) << c.name;
  }
}

TEST(Classifier, ObjectsNestedAsDeepAsArraysCountTheSame) {
  std::string data = "1";
  // Each pass wraps one {"k":...}, so the loop adds kMaxNesting - 1 objects. With the frame object
  // around them, the line holds exactly kMaxNesting containers, and the scalar 1 inside the
  // deepest one adds no level.
  for (int level = 2; level <= kMaxNesting; ++level) {
    data = R"({"k":)" + data + "}";
  }
  const std::string at_limit = R"({"t":"x","d":)" + data + "}";
  ASSERT_TRUE(std::holds_alternative<ForeignFrame>(classify_line(at_limit)));
  // One more object around data makes kMaxNesting + 1 containers, one past the bound.
  const std::string over_limit = R"({"t":"x","d":{"k":)" + data + "}}";
  EXPECT_EQ(classify_line(over_limit), nothing());
}

// The string scan looks at blocks of 16 and 32 bytes: a character of each length, valid or
// broken, at every offset across several blocks, and at the string's very end.
TEST(Classifier, ChecksTextWhereverItFallsInALongString) {
  // A byte sequence to embed in a string, and whether the line must still be accepted as a foreign
  // frame with it there.
  struct Piece {
    const char* bytes;
    bool valid;
  };
  // The three complete characters of different lengths and the escape are valid. The rest are
  // incomplete, stray or otherwise ill-formed sequences, or a raw control byte.
  const Piece pieces[] = {
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},
      {"\xe2\x82", false},
      {"\xf0\x9f\x98", false},
      {"\xa9", false},
      {"\xc0\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\x01", false},
      {"\\n", true},
  };
  for (const Piece& piece : pieces) {
    // Offsets 0 to 70 move the piece across the first blocks of both widths. An after of 0, 1 or
    // 40 places it at the very end of the string, one byte before the end, or well inside.
    for (std::size_t offset = 0; offset <= 70; ++offset) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
        const std::string text = std::string(offset, 'a') + piece.bytes + std::string(after, 'b');
        // Data that is a lone string gives a foreign frame of type x when the text is accepted,
        // and nothing when any byte is rejected.
        const LineClass outcome = classify_line(R"({"t":"x","d":")" + text + R"("})");
        EXPECT_EQ(std::holds_alternative<ForeignFrame>(outcome), piece.valid)
            << piece.bytes << " at " << offset << " before " << after;
      }
    }
  }
}

TEST(Classifier, ForeignDataSurvivesAsItsValueNotItsText) {
  // The data is written with spaces, unsorted members and 1.0e0. The expectation has sorted
  // members and 1.0, so the classifier kept the parsed value, not the source text.
  const auto outcome = classify_line(R"({"t":"file.ack","d":{"seq":3, "id":"f","n":1.0e0}})");
  const auto* foreign = std::get_if<ForeignFrame>(&outcome);
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(sorted_json_text(foreign->data), R"({"id":"f","n":1.0,"seq":3})");
}

}  // namespace
}  // namespace pexil::mesh
