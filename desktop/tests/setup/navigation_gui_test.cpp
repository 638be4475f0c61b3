// The navigation filter in the real shell: real web views ask it before page, frame and
// new-window navigations, and the pages hear "open-external-link" through the bridge.

#include <httplib.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/navigation_filter.hpp"
#include "gui_support.hpp"

namespace pexil::testing::gui {
namespace {

using nlohmann::json;
using shell::Navigation;

constexpr const char* kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>filter test</body></html>";

// A local server on a loopback address, recording the paths it was asked for.
class LocalServer {
 public:
  explicit LocalServer(const std::string& host) : host_(host) {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(request.path);
      }
      response.set_content("<!doctype html><html><body>local</body></html>", "text/html");
    });
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port(host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  std::string port() const { return std::to_string(port_); }
  bool asked_for(const std::string& path) {
    std::lock_guard lock(mutex_);
    return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
  }

 private:
  std::string host_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// The real description with a test page; its frame sources also admit the address kinds
// that the filter is checked with (the real policy would block them before the filter).
std::shared_ptr<description::Description> test_description() {
  auto description = description_with_pages({{"/index.html", kIndex}});
  std::string& policy = description->config.content_security_policy;
  auto frame = policy.find("frame-src");
  EXPECT_NE(frame, std::string::npos) << policy;
  policy.insert(frame + 9, " http: data: mailto: tel:");
  return description;
}

class NavigationFilterInShell : public ::testing::Test {
 protected:
  shell::Builder builder() {
    shell::Builder builder;
    shell::FacilitySettings filter;
    filter.facility = shell::Facility::kNavigationFilter;
    filter.name = app::kNavigationFilterName;
    // The real filter, with each question and answer written down (main thread only).
    filter.navigation = [this](const shell::ShellHandle& handle, std::string_view address) {
      Navigation decision = app::link_router(handle, address);
      asked_.emplace_back(address, decision);
      return decision;
    };
    builder.facility(std::move(filter));
    shell::Handlers handlers;
    handlers.dispatcher = commands_.dispatcher();
    builder.handlers(handlers);
    return builder;
  }

  // Waits until the filter has answered for `address`; the answer, or nothing.
  std::optional<Navigation> decision_for(const std::string& address) {
    std::optional<Navigation> found;
    spin_until([&] {
      for (const auto& [asked, decision] : asked_) {
        if (asked == address) {
          found = decision;
        }
      }
      return found.has_value();
    });
    return found;
  }

  // Makes the page listen for the event; the payloads gather in window.received.
  static void listen_in(WebKitWebView* web_view) {
    auto ready = run_script(web_view, R"(
      const { listen } = await import('/shell/event.js');
      window.received = [];
      await listen('open-external-link', (e) => window.received.push(e.payload));
      return true;)");
    ASSERT_TRUE(ready) << ready.error();
  }
  static json received(WebKitWebView* web_view) {
    auto value = run_script(web_view, "return window.received;");
    return value ? *value : json();
  }
  static bool wait_received(WebKitWebView* web_view, std::size_t count) {
    return spin_until([&] { return received(web_view).size() >= count; });
  }
  static void add_frame(WebKitWebView* web_view, const std::string& source) {
    auto added = run_script(
        web_view, "const f = document.createElement('iframe'); f.src = " + json(source).dump() +
                      "; document.body.append(f); return true;");
    ASSERT_TRUE(added) << added.error();
  }

  ScratchHome home_;
  FakeApplicationCommands commands_;
  std::vector<std::pair<std::string, Navigation>> asked_;
};

TEST_F(NavigationFilterInShell, ExternalPagesFramesAndWindowsAreCancelledAndSentToThePages) {
  run_application(builder(), test_description(), [&](const shell::ShellHandle&) {
    WebKitWebView* main = find_web_view("main");
    ASSERT_TRUE(wait_for_page(main, "pexil://localhost/index.html"));
    listen_in(main);

    // A page navigation: the page stays where it is.
    ASSERT_TRUE(run_script(main, "location.href = 'https://example.org'; return true;"));
    EXPECT_EQ(decision_for("https://example.org/"), Navigation::kCancel);
    // A frame of an external https address (one the real policy admits).
    add_frame(main, "https://www.youtube-nocookie.com/embed/x?a=1");
    EXPECT_EQ(decision_for("https://www.youtube-nocookie.com/embed/x?a=1"), Navigation::kCancel);
    // A new-window request: a link that opens a new window, clicked by script, which the
    // popup blocker would otherwise stop before any navigation is asked about.
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(main), TRUE);
    ASSERT_TRUE(run_script(main, R"(
      const a = document.createElement('a');
      a.href = 'HTTPS://Example.ORG/popup'; a.target = '_blank'; a.textContent = 'out';
      document.body.append(a); a.click(); return true;)"));
    EXPECT_EQ(decision_for("https://example.org/popup"), Navigation::kCancel);

    ASSERT_TRUE(wait_received(main, 3));
    EXPECT_EQ(received(main),
              (json{"https://example.org/", "https://www.youtube-nocookie.com/embed/x?a=1",
                    "https://example.org/popup"}));
    EXPECT_STREQ(webkit_web_view_get_uri(main), "pexil://localhost/index.html");
  });
}

TEST_F(NavigationFilterInShell, LocalAndPageInternalAddressesProceedAndEmitNothing) {
  LocalServer local("127.0.0.1");
  LocalServer other_loopback("127.0.0.10");
  run_application(builder(), test_description(), [&](const shell::ShellHandle&) {
    WebKitWebView* main = find_web_view("main");
    ASSERT_TRUE(wait_for_page(main, "pexil://localhost/index.html"));
    listen_in(main);

    const std::string port = local.port();
    const std::vector<std::string> frames = {
        "http://localhost:" + port + "/index.html",
        "http://127.0.0.1:" + port + "/cb",
        "http://127.0.0.10:" + other_loopback.port() + "/",
        "http://localhost.pexil-test.invalid/",
        "mailto:ann@example.org",
        "tel:+441234567890",
        "about:blank",
        "data:text/html,<p>inline</p>",
    };
    for (const std::string& address : frames) {
      add_frame(main, address);
      EXPECT_EQ(decision_for(address), Navigation::kAllow) << address;
    }
    auto blob = run_script(main, R"(
      const address = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }));
      const f = document.createElement('iframe'); f.src = address; document.body.append(f);
      return address;)");
    ASSERT_TRUE(blob) << blob.error();
    EXPECT_EQ(decision_for(blob->get<std::string>()), Navigation::kAllow);
    // The local servers were really reached.
    EXPECT_TRUE(
        spin_until([&] { return local.asked_for("/index.html") && local.asked_for("/cb"); }));
    EXPECT_TRUE(spin_until([&] { return other_loopback.asked_for("/"); }));

    // An external frame last: events arrive in order, so anything the others had emitted
    // would be here before it.
    add_frame(main, "https://www.youtube-nocookie.com/");
    ASSERT_TRUE(wait_received(main, 1));
    EXPECT_EQ(received(main), (json{"https://www.youtube-nocookie.com/"}));

    // A page navigation to a development server proceeds too.
    const std::string page = "http://localhost:" + port + "/page.html";
    ASSERT_TRUE(run_script(main, "location.href = " + json(page).dump() + "; return true;"));
    EXPECT_EQ(decision_for(page), Navigation::kAllow);
    EXPECT_TRUE(wait_for_page(main, page));
  });
}

}  // namespace
}  // namespace pexil::testing::gui
