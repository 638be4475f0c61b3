// Nearby mode as a page sees it through the real window shell and the real command
// dispatcher: the records in answers and events byte for byte, the bodies that commands with
// and without arguments take, and a peer list that gives way to a newer one while the loop is
// busy. A pexil-headless process in the test's network namespace is the other node.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "commands/default_operations.hpp"
#include "commands/dispatcher.hpp"
#include "gui_support.hpp"
#include "mesh_wait.hpp"

namespace pexil::testing::gui {
namespace {

using nlohmann::json;
using shell::Builder;
using shell::ShellHandle;

constexpr const char* kTestPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title></head>"
    "<body>mesh page test</body></html>";

// The application with a test page and the program's own commands.
struct MeshApp {
  std::shared_ptr<description::Description> description =
      description_with_pages({{"/index.html", kTestPage}});

  Builder builder() const {
    Builder builder;
    shell::Handlers handlers;
    handlers.dispatcher = commands::Dispatcher(commands::default_operations()).as_app_dispatcher();
    builder.handlers(handlers);
    return builder;
  }
};

// In the page: `post(name, body)` gives [status, text] exactly as the transport answered,
// and window.got collects [event, payload as the page's JSON.stringify writes it] for the
// mesh events, in the order they were dispatched.
const std::string kPageSetUp = R"(
  window.post = async (name, body) => {
    const response = await fetch('ipc://localhost/' + name, { method: 'POST', body });
    return [response.status, await response.text()];
  };
  const { listen } = await import('/shell/event.js');
  window.got = [];
  for (const name of ['mesh:peers', 'mesh:msg', 'mesh:frame']) {
    await listen(name, (e) => window.got.push([name, JSON.stringify(e.payload)]));
  }
  return true;)";

json posted(WebKitWebView* page, const std::string& command, const std::string& body) {
  return page_value(
      page, "return await window.post(" + json(command).dump() + ", " + json(body).dump() + ");");
}

// The first event the page got that satisfies `wanted` (bounded wait).
std::string page_event(WebKitWebView* page, const std::function<bool(const json&)>& wanted) {
  std::string found;
  spin_until(
      [&] {
        for (const auto& entry : page_value(page, "return window.got;")) {
          if (wanted(entry)) {
            found = entry[1].get<std::string>();
            return true;
          }
        }
        return false;
      },
      30s);
  return found;
}

TEST(MeshPage, RecordsReachThePageInTheirOwnMemberOrder) {
  ScratchHome home;
  MeshApp app;
  LiveNode bob(PEXIL_HEADLESS_PATH);
  run_application(app.builder(), app.description, [&](const ShellHandle&) {
    WebKitWebView* page = main_page();
    ASSERT_EQ(page_value(page, kPageSetUp), true);

    // Started.
    const json started = posted(page, "mesh_start", R"({"nick":"ann"})");
    ASSERT_EQ(started[0], 200) << started;
    const std::string started_text = started[1];
    ASSERT_TRUE(std::regex_match(started_text, std::regex(R"(\{"id":"[0-9a-f]{12}"\})")))
        << started_text;
    const std::string ann_id = json::parse(started_text)["id"];
    const std::string bob_id = bob.start("bob");
    ASSERT_FALSE(bob_id.empty());
    ASSERT_TRUE(wait_for_lists({&bob}, {{ann_id}}, 30s));

    // PeerView, in "mesh:peers" and in the answer of mesh_peers.
    ASSERT_TRUE(bob.call("mesh_join", {{"chans", {"lobby", "dev"}}}).has_value());
    const std::string view = R"([{"id":")" + bob_id + R"(","nick":"bob","chans":["lobby","dev"]}])";
    EXPECT_EQ(page_event(page,
                         [](const json& entry) {
                           return entry[0] == "mesh:peers" &&
                                  json::parse(entry[1].get<std::string>()).size() == 1 &&
                                  json::parse(entry[1].get<std::string>())[0]["chans"].size() == 2;
                         }),
              view);
    EXPECT_EQ(posted(page, "mesh_peers", "{}"), (json{200, view}));

    // Msg, as the answer of mesh_send and as a "mesh:msg" payload.
    const json sent =
        posted(page, "mesh_send", R"({"replyTo":"r","kind":"k","body":"b\"\n","chan":"lobby"})");
    ASSERT_EQ(sent[0], 200) << sent;
    const json own = json::parse(sent[1].get<std::string>());
    EXPECT_EQ(sent[1], R"({"id":")" + own["id"].get<std::string>() +
                           R"(","chan":"lobby","nick":"ann","body":"b\"\n","ts":")" +
                           own["ts"].get<std::string>() + R"(","kind":"k","reply_to":"r"})");
    const auto bob_sent =
        bob.call("mesh_send", {{"chan", "dev"}, {"body", "yo"}, {"kind", ""}, {"replyTo", ""}});
    ASSERT_TRUE(bob_sent && bob_sent->contains("ok"));
    const json& bob_msg = (*bob_sent)["ok"];
    EXPECT_EQ(page_event(page, [](const json& entry) { return entry[0] == "mesh:msg"; }),
              R"({"id":")" + bob_msg["id"].get<std::string>() +
                  R"(","chan":"dev","nick":"bob","body":"yo","ts":")" +
                  bob_msg["ts"].get<std::string>() + R"(","kind":"","reply_to":""})");

    // Passthrough, with the data's own members sorted.
    ASSERT_TRUE(bob.call("mesh_send_to", {{"peer", ann_id},
                                          {"t", "x"},
                                          {"d", json::parse(R"({"b":[{"d":1,"c":2}],"a":0})")}})
                    .has_value());
    EXPECT_EQ(
        page_event(page, [](const json& entry) { return entry[0] == "mesh:frame"; }),
        R"({"from":")" + bob_id + R"(","nick":"bob","t":"x","d":{"a":0,"b":[{"c":2,"d":1}]}})");

    EXPECT_EQ(posted(page, "mesh_stop", "{}"), (json{200, "null"}));
  });
}

// Commands without arguments ignore whatever the body holds; commands with arguments refuse
// a body that is no argument object, and one nested deeper than the transport takes.
TEST(MeshPage, BodiesAreTakenByWhatEachCommandReads) {
  ScratchHome home;
  MeshApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle&) {
    WebKitWebView* page = main_page();
    ASSERT_EQ(page_value(page, kPageSetUp), true);
    // The data nested as deep as a page once sent it to crash the writer.
    const std::string deep = std::string(400000, '[') + std::string(400000, ']');
    const std::string deep_send_to = R"({"peer":"p","t":"x","d":)" + deep + "}";
    const std::string too_deep = "refused: its arguments nest deeper than 512 levels";
    struct Case {
      std::string command;
      std::string body;
      json answer;
    } cases[] = {
        {"mesh_stop", "not json at all", json{200, "null"}},
        {"mesh_stop", "", json{200, "null"}},
        {"mesh_stop", "[1,2]", json{200, "null"}},
        {"mesh_stop", deep_send_to, json{200, "null"}},
        {"mesh_peers", "\"text\"", json{200, "[]"}},
        {"mesh_peers", deep, json{200, "[]"}},
        {"mesh_send_to", deep_send_to, json{400, "invocation of mesh_send_to " + too_deep}},
        {"mesh_send_to", "[1]",
         json{400, "invocation of mesh_send_to refused: its arguments are not a JSON object"}},
        {"mesh_join", "not json",
         json{400, "invocation of mesh_join refused: its arguments are not valid JSON"}},
        {"js_log", deep, json{400, "invocation of js_log " + too_deep}},
        // Nested as deep as the bound allows: taken, and the command runs.
        {"mesh_send_to",
         R"({"peer":"p","t":"x","d":)" + std::string(511, '[') + std::string(511, ']') + "}",
         json{400, "nearby mode is not running"}},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(posted(page, c.command, c.body), c.answer)
          << c.command << " " << c.body.substr(0, 40);
    }
  });
}

// While the main loop is busy, a peer list still waiting for it gives way to a newer one;
// what is delivered comes in the order it was emitted.
TEST(MeshPage, AQueuedPeerListGivesWayToANewerOneAndOtherEventsKeepTheirOrder) {
  ScratchHome home;
  MeshApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle& handle) {
    WebKitWebView* page = main_page();
    ASSERT_EQ(page_value(page, kPageSetUp), true);
    // This body runs on the main thread: until it spins the loop again, nothing is delivered.
    std::thread([&] {
      using shell::Delivery;
      EXPECT_TRUE(handle.emit_all_json("mesh:peers", "[1]", Delivery::kLatest));
      EXPECT_TRUE(handle.emit_all_json("mesh:msg", R"({"n":1})"));
      EXPECT_TRUE(handle.emit_all_json("mesh:peers", "[2]", Delivery::kLatest));
      EXPECT_TRUE(handle.emit_all_json("mesh:frame", R"({"n":2})"));
      EXPECT_TRUE(handle.emit_all_json("mesh:peers", "[3]", Delivery::kLatest));
      EXPECT_TRUE(handle.emit_all_json("mesh:msg", R"({"n":3})"));
    }).join();
    // Pairs of texts, written as arrays: braces alone would make an object of them.
    const json expected = json::array(
        {json::array({"mesh:msg", R"({"n":1})"}), json::array({"mesh:frame", R"({"n":2})"}),
         json::array({"mesh:peers", "[3]"}), json::array({"mesh:msg", R"({"n":3})"})});
    EXPECT_TRUE(spin_until([&] { return page_value(page, "return window.got;") == expected; }, 10s))
        << page_value(page, "return window.got;");
    // A list emitted once the others are delivered is delivered in its turn.
    std::thread([&] {
      EXPECT_TRUE(handle.emit_all_json("mesh:peers", "[4]", shell::Delivery::kLatest));
    }).join();
    json more = expected;
    more.push_back(json::array({"mesh:peers", "[4]"}));
    EXPECT_TRUE(spin_until([&] { return page_value(page, "return window.got;") == more; }, 10s))
        << page_value(page, "return window.got;");
  });
}

}  // namespace
}  // namespace pexil::testing::gui
