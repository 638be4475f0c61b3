// The records as the headless driver writes them, byte for byte: two pexil-headless
// processes in one private network namespace link, and every record that reaches a driver
// (an answer or an event payload) keeps the members in the record's own order.

#include <gtest/gtest.h>

#include <regex>

#include "mesh_wait.hpp"

namespace pexil::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The member of a parsed line that must be there for the test to go on.
std::string text_at(const std::optional<std::string>& line, const char* pointer) {
  return line ? Json::parse(*line).at(Json::json_pointer(pointer)).get<std::string>() : "";
}

TEST(RecordBytes, AnswersAndEventsCarryEachRecordInItsOwnOrder) {
  LiveNode ann(PEXIL_HEADLESS_PATH);
  LiveNode bob(PEXIL_HEADLESS_PATH);

  // Started: {"id":…}.
  const auto started = ann.call_text("mesh_start", {{"nick", "ann"}});
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(std::regex_match(*started, std::regex(R"(\{"id":1,"ok":\{"id":"[0-9a-f]{12}"\}\})")))
      << *started;
  const std::string ann_id = text_at(started, "/ok/id");
  const std::string bob_id = bob.start("bob");
  ASSERT_FALSE(bob_id.empty());
  ASSERT_TRUE(wait_for_lists({&ann, &bob}, {{bob_id}, {ann_id}}, 20s));

  // PeerView, in "mesh:peers" and in the answer of mesh_peers: id, nick, chans.
  ASSERT_TRUE(bob.call("mesh_join", {{"chans", {"lobby", "dev"}}}).has_value());
  const std::string view = R"([{"id":")" + bob_id + R"(","nick":"bob","chans":["lobby","dev"]}])";
  const auto peers_event = ann.wait_event_line(
      [](const Json& line) {
        return line["event"] == "mesh:peers" && line["payload"].size() == 1 &&
               line["payload"][0]["chans"].size() == 2;
      },
      20s);
  EXPECT_EQ(peers_event, R"({"event":"mesh:peers","to":"*","payload":)" + view + "}");
  const auto peers_answer = ann.call_text("mesh_peers");
  ASSERT_TRUE(peers_answer.has_value());
  EXPECT_EQ(Json::parse(*peers_answer)["ok"], Json::parse(view));
  EXPECT_TRUE(peers_answer->ends_with(R"(,"ok":)" + view + "}")) << *peers_answer;

  // Msg, as the answer of mesh_send and as the "mesh:msg" payload: id, chan, nick, body, ts,
  // kind, reply_to.
  const auto sent = bob.call_text(
      "mesh_send", {{"chan", "lobby"}, {"body", "say \"hi\"\n"}, {"kind", "me"}, {"replyTo", "x"}});
  ASSERT_TRUE(sent.has_value());
  const std::string msg_id = text_at(sent, "/ok/id");
  const std::string ts = text_at(sent, "/ok/ts");
  const std::string msg = R"({"id":")" + msg_id + R"(","chan":"lobby","nick":"bob",)" +
                          R"("body":"say \"hi\"\n","ts":")" + ts +
                          R"(","kind":"me","reply_to":"x"})";
  EXPECT_TRUE(sent->ends_with(R"(,"ok":)" + msg + "}")) << *sent;
  const auto msg_event =
      ann.wait_event_line([](const Json& line) { return line["event"] == "mesh:msg"; }, 20s);
  EXPECT_EQ(msg_event, R"({"event":"mesh:msg","to":"*","payload":)" + msg + "}");

  // Passthrough: from, nick, t, d, with d's own objects sorted by name.
  ASSERT_TRUE(bob.call("mesh_send_to", {{"peer", ann_id},
                                        {"t", "file.ack"},
                                        {"d", Json::parse(R"({"z":[{"y":1,"x":2}],"a":null})")}})
                  .has_value());
  const auto frame_event =
      ann.wait_event_line([](const Json& line) { return line["event"] == "mesh:frame"; }, 20s);
  EXPECT_EQ(frame_event,
            R"({"event":"mesh:frame","to":"*","payload":{"from":")" + bob_id +
                R"(","nick":"bob","t":"file.ack","d":{"a":null,"z":[{"x":2,"y":1}]}}})");
}

}  // namespace
}  // namespace pexil::testing
