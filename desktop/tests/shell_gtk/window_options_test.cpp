// Window options from the configuration and from a page's create_webview_window.

#include <gtest/gtest.h>

#include "shell/gtk/window_options.hpp"

namespace pexil::shell::gtk {
namespace {

TEST(ResolvePageUrl, PathsArePagesOfTheAssetOriginAndAddressesStayAsTheyAre) {
  EXPECT_EQ(resolve_page_url("index.html"), "pexil://localhost/index.html");
  EXPECT_EQ(resolve_page_url("/notify.html#a=%7B%7D&t=creme"),
            "pexil://localhost/notify.html#a=%7B%7D&t=creme");
  EXPECT_EQ(resolve_page_url("http://127.0.0.1:8000/x"), "http://127.0.0.1:8000/x");
  EXPECT_EQ(resolve_page_url("pexil://localhost/link.html"), "pexil://localhost/link.html");
  EXPECT_EQ(resolve_page_url("page.html?next=a:b"), "pexil://localhost/page.html?next=a:b");
}

TEST(OptionsFromJson, ReadsTheNotificationWindowsOptions) {
  // Keys are camelCase in JSON and snake_case in the fields, for example alwaysOnTop becomes
  // always_on_top. The unknown "extra" member is ignored, and the url goes through
  // resolve_page_url.
  auto options = options_from_json(nlohmann::json::parse(R"({
    "label": "notify", "url": "/notify.html#a=1", "title": "", "width": 380, "height": 160,
    "visible": false, "decorations": false, "transparent": true, "alwaysOnTop": true,
    "focus": false, "skipTaskbar": true, "resizable": false, "shadow": false, "extra": 1})"));
  // The result holds either options or an error text, and the error text is printed when the parse
  // fails.
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->label, "notify");
  EXPECT_EQ(options->url, "pexil://localhost/notify.html#a=1");
  EXPECT_EQ(options->width, 380);
  EXPECT_EQ(options->height, 160);
  EXPECT_FALSE(options->visible);
  EXPECT_FALSE(options->decorations);
  EXPECT_TRUE(options->transparent);
  EXPECT_TRUE(options->always_on_top);
  EXPECT_FALSE(options->focus);
  EXPECT_TRUE(options->skip_taskbar);
  EXPECT_FALSE(options->resizable);
  EXPECT_FALSE(options->shadow);
}

// Each message names the member and the kind it wanted. The label is required, must be non-empty
// and may use only the listed characters. The width must be a positive number, and a document that
// is not an object is refused as a whole.
TEST(OptionsFromJson, RefusesAMemberOfTheWrongKindByName) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"url": "x"})", "invalid window option `label`: expected a string"},
      {R"({"label": ""})",
       "invalid window option `label`: expected letters, digits, '-', '/', ':' and '_'"},
      {R"({"label": "a b"})",
       "invalid window option `label`: expected letters, digits, '-', '/', ':' and '_'"},
      {R"({"label": "n", "width": "380"})", "invalid window option `width`: expected a number"},
      {R"({"label": "n", "width": -5})", "invalid window option `width`: expected a positive size"},
      {R"({"label": "n", "visible": 1})", "invalid window option `visible`: expected a boolean"},
      {R"([1])", "invalid window options: expected an object"},
  };
  for (const auto& c : cases) {
    auto options = options_from_json(nlohmann::json::parse(c.json));
    // ASSERT stops the loop at the first case that parses, before its error() is read.
    ASSERT_FALSE(options) << c.json;
    EXPECT_EQ(options.error(), c.text);
  }
}

TEST(OptionsFromConfig, TakesTheConfiguredWindow) {
  description::WindowConfig config;
  config.label = "main";
  config.url = "index.html";
  config.width = 1200;
  config.height = 800;
  config.min_width = 820;
  config.min_height = 560;
  config.transparent = true;
  // The configured relative url is resolved the same way as one from a page, and the minimum sizes
  // carry over.
  WindowOptions options = options_from_config(config);
  EXPECT_EQ(options.url, "pexil://localhost/index.html");
  EXPECT_EQ(options.width, 1200);
  EXPECT_EQ(options.min_width, 820);
  EXPECT_TRUE(options.transparent);
}

}  // namespace
}  // namespace pexil::shell::gtk
