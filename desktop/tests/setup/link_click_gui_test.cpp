// A click on an external link in the real web view: the navigation filter cancels it, the
// page's services hear "open-external-link" through the shell adapter and hand the address
// to the URL opener, which starts the system's default browser: here a stand-in that the
// test registers through its own XDG directories and that writes down what it was given.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/navigation_filter.hpp"
#include "gui_support.hpp"
#include "test_support.hpp"

namespace pexil::testing::gui {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\">"
    "<script type=\"module\" src=\"/main.js\"></script></head>"
    "<body><a id=\"out\" href=\"https://example.org/landing?from=pexil\">out</a></body></html>";

constexpr const char* kMain = R"(
import { initPage } from '/services/page-services.js';
import { createShellAdapter } from '/services/shell-adapter.js';
initPage(createShellAdapter());
)";

std::string source_file(const std::string& relative) {
  return read_file(fs::path(PEXIL_SOURCE_DIR) / relative);
}

// A default browser for http and https that appends each address it is started with to
// `record`.
void register_stand_in_browser(const fs::path& home, const fs::path& record) {
  fs::path script = home / "browser.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  ::chmod(script.c_str(), 0755);
  fs::create_directories(home / "data/applications");
  std::ofstream(home / "data/applications/pexil-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(home / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=pexil-test-browser.desktop\n"
         "x-scheme-handler/https=pexil-test-browser.desktop\n";
}

TEST(LinkClick, AnExternalLinkOpensInTheDefaultBrowserThroughTheOpener) {
  ScratchHome home;
  const fs::path record = home.root() / "opened.txt";
  register_stand_in_browser(home.root(), record);

  shell::Builder builder;
  builder.facility({shell::Facility::kOpener, {}, {}});
  builder.facility({shell::Facility::kNavigationFilter, std::string(app::kNavigationFilterName),
                    app::link_router});
  FakeApplicationCommands commands;
  shell::Handlers handlers;
  handlers.dispatcher = commands.dispatcher();
  builder.handlers(handlers);
  auto description = description_with_pages(
      {{"/index.html", kIndex},
       {"/main.js", kMain},
       {"/services/page-services.js", source_file("web/src/services/page-services.js")},
       {"/services/shell-adapter.js", source_file("web/src/services/shell-adapter.js")}});

  run_application(std::move(builder), description, [&](const shell::ShellHandle&) {
    WebKitWebView* main = find_web_view("main");
    ASSERT_TRUE(wait_for_page(main, "pexil://localhost/index.html"));
    // The page's listeners are registered asynchronously after load: click until the
    // browser has been started (each click is one more cancelled navigation and event).
    bool opened = spin_until(
        [&] {
          if (!read_file(record).empty()) {
            return true;
          }
          (void)run_script(main, "document.getElementById('out').click(); return true;");
          return !read_file(record).empty();
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(opened);
    EXPECT_EQ(read_file(record).substr(0, read_file(record).find('\n')),
              "https://example.org/landing?from=pexil");
    EXPECT_STREQ(webkit_web_view_get_uri(main), "pexil://localhost/index.html");
  });
}

}  // namespace
}  // namespace pexil::testing::gui
