// The transport checks of a page's command request, without a web view.

#include <glib.h>
#include <stdlib.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/glib_log_router.hpp"
#include "shell/gtk/ipc_request.hpp"
#include "shell/input_nesting.hpp"
#include "temp_folder.hpp"

namespace pexil::shell::gtk {
namespace {

using description::Origin;

// Decoding covers everything after the leading slash, so a slash in the middle stays in the name
// and "/" gives the empty name. A malformed escape ("%zz") or one cut short ("%4") is kept as
// written rather than refused. Decoded bytes may be non-UTF-8 or NUL, which is why the expected
// name for "/%FF%00x" is built with an explicit length of 3.
TEST(CommandFromPath, DecodesThePercentEscapesOfTheWholePath) {
  struct Case {
    std::string_view path;
    std::string name;
  } cases[] = {
      {"/plugin%3Awindow%7Cset_size", "plugin:window|set_size"},
      {"/js_log", "js_log"},
      {"/a/b", "a/b"},
      {"/bad%zzescape", "bad%zzescape"},
      {"/cut%4", "cut%4"},
      {"/%FF%00x", std::string("\xFF\0x", 3)},
      {"/", ""},
  };
  for (const auto& c : cases) {
    // Streaming the path names the failing case in the test output.
    EXPECT_EQ(command_from_path(c.path), c.name) << c.path;
  }
}

// A body is taken only when it is a JSON object within both bounds, nesting and size. The refusal
// text always begins "invocation of <name> refused:", with the command name passed as the first
// argument.
TEST(InvocationBody, OnlyAJsonObjectWithinTheBoundIsTaken) {
  EXPECT_EQ(*parse_invocation_body("c", R"({"a":[1,2]})"), (nlohmann::json{{"a", {1, 2}}}));
  EXPECT_EQ(*parse_invocation_body("c", "{}"), nlohmann::json::object());
  // Nested exactly as deep as the bound allows, strings with brackets aside.
  const std::string deepest =
      std::string(kMaxInputNesting, '[') + std::string(kMaxInputNesting, ']');
  // `deepest` holds kMaxInputNesting arrays. Dropping its outer pair leaves one fewer, and the
  // enclosing object adds one back, so the value nests exactly at the bound. The "[[[[[" string
  // checks that brackets inside a string are not counted as depth.
  EXPECT_TRUE(parse_invocation_body(
      "c", R"({"d":)" + deepest.substr(1, deepest.size() - 2) + R"(,"s":"[[[[["})"));

  // The refusals come in order: text that is not JSON, JSON that is not an object, one level past
  // the nesting bound (the full kMaxInputNesting arrays inside the object), and one byte past
  // kMaxInvocationBody. The 400000 unclosed brackets get the nesting refusal rather than the
  // invalid-JSON one, so a runaway depth is reported as such even though the text never closes.
  struct Case {
    std::string body;
    std::string text;
  } refused[] = {
      {"", "invocation of c refused: its arguments are not valid JSON"},
      {"{", "invocation of c refused: its arguments are not valid JSON"},
      {"not json", "invocation of c refused: its arguments are not valid JSON"},
      {"[1]", "invocation of c refused: its arguments are not a JSON object"},
      {"\"text\"", "invocation of c refused: its arguments are not a JSON object"},
      {"null", "invocation of c refused: its arguments are not a JSON object"},
      {R"({"d":)" + std::string(kMaxInputNesting, '[') + std::string(kMaxInputNesting, ']') + "}",
       "invocation of c refused: its arguments nest deeper than 512 levels"},
      {std::string(400000, '['),
       "invocation of c refused: its arguments nest deeper than 512 levels"},
      {std::string(kMaxInvocationBody + 1, ' '),
       "invocation of c refused: its arguments are larger than 1048576 bytes"},
  };
  for (const auto& c : refused) {
    auto parsed = parse_invocation_body("c", c.body);
    // Only the first 20 characters go into the failure message, since some bodies here run to
    // hundreds of thousands of bytes.
    ASSERT_FALSE(parsed) << c.body.substr(0, 20);
    EXPECT_EQ(parsed.error(), c.text);
  }
  // The oversized case has its own answer, HTTP status 413.
  EXPECT_EQ(body_too_large("c").status, 413);
}

TEST(RequestOrigin, LocalOnlyForAnAssetPageWithoutAForeignOriginHeader) {
  struct Case {
    std::string_view page;
    std::optional<std::string_view> header;
    Origin origin;
  } cases[] = {
      {"pexil://localhost/index.html", "pexil://localhost", Origin::kLocal},
      {"pexil://localhost/index.html", std::nullopt, Origin::kLocal},
      {"pexil://localhost/index.html", "", Origin::kLocal},
      {"pexil://localhost/index.html", "https://www.youtube-nocookie.com", Origin::kRemote},
      {"pexil://localhost/index.html", "null", Origin::kRemote},
      {"pexil://localhost.evil/index.html", "pexil://localhost", Origin::kRemote},
      {"pexil://other/index.html", std::nullopt, Origin::kRemote},
      {"http://127.0.0.1:8000/page.html", "http://127.0.0.1:8000", Origin::kRemote},
      {"http://127.0.0.1:8000/page.html", "pexil://localhost", Origin::kRemote},
      {"", std::nullopt, Origin::kRemote},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_origin(c.page, c.header), c.origin) << c.page;
  }
}

TEST(EventBatch, EntriesJoinIntoOneJsonArrayOfNamesAndPayloads) {
  const std::string entries =
      event_batch_entry("mesh:msg", json_text(nlohmann::json{{"body", "</script>\u2028"}})) +
      event_batch_entry("x\"],[\"y", "null");  // a name that tries to end its entry
  // Both sides are parsed before comparing, so how the batch escapes "</script>" or U+2028 does
  // not matter, only the values. The name holding `"],["` must stay one string, not split its
  // entry in two.
  EXPECT_EQ(
      nlohmann::json::parse(batch_answer(entries)),
      nlohmann::json::parse(R"([["mesh:msg",{"body":"</script>\u2028"}],["x\"],[\"y",null]])"));
  // With no entries the answer is still a valid, empty array.
  EXPECT_EQ(batch_answer(""), "[]");
}

TEST(EventBatch, ReplacesBytesThatAreNotUtf8InsteadOfFailing) {
  // 0xFF cannot start a UTF-8 sequence, so the entry must carry U+FFFD (EF BF BD) in its place
  // instead of the serializer failing.
  std::string entry = event_batch_entry("e", json_text(nlohmann::json(std::string("a\xFF"))));
  EXPECT_NE(entry.find("\"a\xEF\xBF\xBD\""), std::string::npos);
}

TEST(BridgeScript, CarriesTheWindowLabelInPlaceOfItsPlaceholder) {
  // The placeholder is replaced with a JSON init object holding the label. The embedded template
  // still holds the placeholder afterwards, so each window's script is made from it afresh.
  std::string script = bridge_script_for("notify");
  EXPECT_EQ(script.find("__PEXIL_BRIDGE_INIT__"), std::string::npos);
  EXPECT_NE(script.find(R"(const init = {"label":"notify"};)"), std::string::npos);
  EXPECT_NE(embedded_bridge_script().find("__PEXIL_BRIDGE_INIT__"), std::string::npos);
}

TEST(GlibLogRouter, WebKitDomainsGoToTheWebViewTargetAndTheRestToWindowing) {
  // The domains "WebKit", "WebKitGTK" and "libsoup" map to the web-view target. Any other domain,
  // the empty one included, maps to windowing.
  EXPECT_EQ(target_for_domain("WebKit"), log::kShellWebView);
  EXPECT_EQ(target_for_domain("WebKitGTK"), log::kShellWebView);
  EXPECT_EQ(target_for_domain("libsoup"), log::kShellWebView);
  EXPECT_EQ(target_for_domain("Gtk"), log::kShellWindowing);
  EXPECT_EQ(target_for_domain("Gdk"), log::kShellWindowing);
  EXPECT_EQ(target_for_domain(""), log::kShellWindowing);
  EXPECT_EQ(level_for_glib(G_LOG_LEVEL_CRITICAL), log::Level::kError);
  // The recursion flag is ignored, so only the level bits choose the result.
  EXPECT_EQ(level_for_glib(G_LOG_LEVEL_WARNING | G_LOG_FLAG_RECURSION), log::Level::kWarn);
  EXPECT_EQ(level_for_glib(G_LOG_LEVEL_MESSAGE), log::Level::kInfo);
  EXPECT_EQ(level_for_glib(G_LOG_LEVEL_DEBUG), log::Level::kDebug);
}

}  // namespace
}  // namespace pexil::shell::gtk

namespace pexil::shell::gtk {
namespace {

// The log runs at Info, which would let Info lines through. The message, info and debug lines are
// still absent, so the router itself drops them before the log's own level is applied.
TEST(GlibLogRouter, PassesOnlyWarningsAndErrorsOfTheLibrariesIntoTheLog) {
  const testing::TempFolder folder("pexil-log");
  log::install_log({.overall = log::Level::kInfo, .to_stdout = false, .file = folder / "t.log"});
  install_glib_log_router();
  g_log("Gtk", G_LOG_LEVEL_WARNING, "a warning of %s", "gtk");
  g_log("WebKit", G_LOG_LEVEL_CRITICAL, "a critical of webkit");
  g_log("Gtk", G_LOG_LEVEL_MESSAGE, "a message");
  g_log("WebKit", G_LOG_LEVEL_INFO, "an info");
  g_log("Gdk", G_LOG_LEVEL_DEBUG, "a debug");
  log::uninstall_log();
  std::string text = testing::read_file(folder / "t.log");
  // Each line has the form "[target][LEVEL] domain: text", with the printf-style arguments already
  // filled in.
  EXPECT_NE(text.find("[pexil_shell::windowing][WARN] Gtk: a warning of gtk\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[pexil_shell::webview][ERROR] WebKit: a critical of webkit\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("a message"), std::string::npos);
  EXPECT_EQ(text.find("an info"), std::string::npos);
  EXPECT_EQ(text.find("a debug"), std::string::npos);
}

}  // namespace
}  // namespace pexil::shell::gtk
