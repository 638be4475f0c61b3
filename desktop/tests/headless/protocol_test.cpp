// The line protocol: what a request line is, and the exact shape of answer and event lines.

#include "headless/protocol.hpp"

#include <gtest/gtest.h>

#include "headless/line_input.hpp"
#include "shell/input_nesting.hpp"

namespace pexil::headless {
namespace {

using Json = nlohmann::json;

TEST(ParseRequest, Requests) {
  struct Case {
    std::string line;
    Json id;
    std::string cmd;
    Json args;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"js_log","args":{"level":"warn"}})", 1, "js_log", {{"level", "warn"}}},
      {R"({"cmd":"mesh_stop"})", nullptr, "mesh_stop", Json::object()},
      {R"({"id":"a","cmd":"mesh_stop","args":null})", "a", "mesh_stop", Json::object()},
      {R"({"id":[1,{"b":2}],"cmd":"js_log","args":[1]})", Json::parse(R"([1,{"b":2}])"), "js_log",
       Json::array({1})},
      {"{\"id\":2,\"cmd\":\"x\"}\r", 2, "x", Json::object()},
      {R"(  {"id":3.5,"cmd":"js\u0000log ","extra":true}  )", 3.5, std::string("js\0log ", 7),
       Json::object()},
  };
  for (const auto& c : cases) {
    ParsedLine parsed = parse_request(c.line);
    auto* request = std::get_if<Request>(&parsed);
    ASSERT_NE(request, nullptr) << c.line;
    EXPECT_EQ(request->id, c.id) << c.line;
    EXPECT_EQ(request->cmd, c.cmd) << c.line;
    EXPECT_EQ(request->args, c.args) << c.line;
  }
}

// Empty or whitespace-only lines, including a lone \r, parse to monostate, meaning no request
// rather than a refusal.
TEST(ParseRequest, BlankLinesAreNoRequests) {
  for (const char* line : {"", " ", "\r", " \t "}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_request(line))) << '"' << line << '"';
  }
}

TEST(ParseRequest, RefusalsCarryTheRequestsIdWhenItHasOne) {
  struct Case {
    std::string line;
    Json id;
    std::string text_start;
  };
  // Any JSON failure leaves id null, including invalid UTF-8 and a number too big for a double,
  // because no id could be read. Non-objects report their type name, a missing or non-string cmd
  // keeps the id, and one level past kMaxInputNesting is refused with the text fixed at 512.
  const std::vector<Case> cases = {
      {"garbage", nullptr, "request is not JSON: "},
      {R"({"id":1,"cmd":"x")", nullptr, "request is not JSON: "},
      {"{\"id\":1,\"cmd\":\"\xFF\"}", nullptr, "request is not JSON: "},
      {R"({"id":1e999,"cmd":"x"})", nullptr, "request is not JSON: "},
      {R"([[[99999999999996E9999999999])", nullptr, "request is not JSON: "},
      {"[1,2]", nullptr, "request is not a JSON object, found array"},
      {"\"text\"", nullptr, "request is not a JSON object, found string"},
      {"null", nullptr, "request is not a JSON object, found null"},
      {R"({"id":7})", 7, "request has no \"cmd\" text"},
      {R"({"id":"q","cmd":5})", "q", "request has no \"cmd\" text"},
      {R"({"id":null,"cmd":null})", nullptr, "request has no \"cmd\" text"},
      {std::string(shell::kMaxInputNesting + 1, '[') +
           std::string(shell::kMaxInputNesting + 1, ']'),
       nullptr, "request nests deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    ParsedLine parsed = parse_request(c.line);
    auto* bad = std::get_if<BadRequest>(&parsed);
    ASSERT_NE(bad, nullptr) << c.line;
    EXPECT_EQ(bad->id, c.id) << c.line;
    EXPECT_TRUE(bad->text.starts_with(c.text_start)) << bad->text;
  }
}

// Depth counts only brackets outside strings, and an escaped quote does not end a string. Siblings
// do not add up, so "[[]] [[]] [[]]" has depth 2. The deepest line is one object plus
// kMaxInputNesting - 1 arrays, exactly the limit, so it is still accepted.
TEST(NestingWithin, CountsOnlyBracketsOutsideStrings) {
  EXPECT_TRUE(shell::nesting_within(R"({"a":[[1]]})", 3));
  EXPECT_FALSE(shell::nesting_within(R"({"a":[[1]]})", 2));
  EXPECT_TRUE(shell::nesting_within(R"({"a":"[[[[[[\"[[[["})", 1));
  EXPECT_TRUE(shell::nesting_within(R"([[]] [[]] [[]])", 2));
  const std::string deepest =
      "{\"id\":1,\"cmd\":\"x\",\"args\":" + std::string(shell::kMaxInputNesting - 1, '[') +
      std::string(shell::kMaxInputNesting - 1, ']') + "}";
  EXPECT_TRUE(std::holds_alternative<Request>(parse_request(deepest)));
}

// An answer holds id, then ok or err. Object payloads print with sorted keys, so "chan" precedes
// "id". EventTarget::all() prints as "*", and event_line_json embeds the payload text as given.
TEST(ProtocolLines, AnswersAndEventsHaveTheDocumentedShape) {
  EXPECT_EQ(answer_line(1, Json(nullptr)), R"({"id":1,"ok":null})");
  EXPECT_EQ(answer_line("a", Json{{"id", "n_1"}, {"chan", "c"}}),
            R"({"id":"a","ok":{"chan":"c","id":"n_1"}})");
  EXPECT_EQ(answer_line(nullptr, fail("command x not found")),
            R"({"id":null,"err":"command x not found"})");
  EXPECT_EQ(answer_line(Json::array({1, 2}), fail("a \"quoted\"\nline")),
            R"({"id":[1,2],"err":"a \"quoted\"\nline"})");
  EXPECT_EQ(event_line(shell::EventTarget::all(), "mesh:peers", Json::array()),
            R"({"event":"mesh:peers","to":"*","payload":[]})");
  EXPECT_EQ(event_line(shell::EventTarget::to("main"), "menu:close-tab", nullptr),
            R"({"event":"menu:close-tab","to":"main","payload":null})");
  EXPECT_EQ(event_line_json(shell::EventTarget::all(), "mesh:msg", R"({"body":"hi"})"),
            R"({"event":"mesh:msg","to":"*","payload":{"body":"hi"}})");
}

TEST(ProtocolLines, IllFormedTextIsWrittenWithReplacementCharacters) {
  std::string line = answer_line(1, fail("bad \xFF byte"));
  // The byte 0xFF becomes U+FFFD (EF BF BD), which keeps the line valid JSON, as Json::accept
  // confirms.
  EXPECT_EQ(line, "{\"id\":1,\"err\":\"bad \xEF\xBF\xBD byte\"}");
  EXPECT_TRUE(Json::accept(line));
}

}  // namespace
}  // namespace pexil::headless
