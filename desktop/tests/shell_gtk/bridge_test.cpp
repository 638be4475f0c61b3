// The page bridge from real pages: commands from the page-side modules through the ipc
// scheme and the router, the permission set per window and origin, bad requests, and events
// to every web view or to one label.

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "gui_support.hpp"

namespace pexil::testing::gui {
namespace {

using nlohmann::json;
using namespace std::string_literals;
using shell::Builder;
using shell::ShellHandle;

// Served as /index.html; the tests need only a loaded document of the application's own origin to
// run scripts in.
constexpr const char* kTestPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title></head>"
    "<body>bridge test</body></html>";

// The application with test pages and a dispatcher that runs nothing.
struct BridgeApp {
  // The tests below expect this fake to answer each application command with {"ran": name} and to
  // count calls per name in calls.
  FakeApplicationCommands commands;
  std::shared_ptr<description::Description> description =
      description_with_pages({{"/index.html", kTestPage}});

  // Each call makes a new Builder holding the fake dispatcher; tests that need another dispatcher
  // pass a second Handlers to the returned builder.
  Builder builder() const {
    Builder builder;
    shell::Handlers handlers;
    handlers.dispatcher = commands.dispatcher();
    builder.handlers(handlers);
    return builder;
  }
};

// A local web server of another origin.
class ForeignServer {
 public:
  // Serves one page on the loopback address and a port the system picks, so the page's origin
  // differs from the application's own pages.
  ForeignServer() {
    server_.Get("/page.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!doctype html><html><body>elsewhere</body></html>", "text/html");
    });
    // One request per connection, so stopping never waits on an idle keep-alive.
    server_.set_keep_alive_max_count(1);
    // Binding before the thread starts means the port, and so address(), is valid as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop, so it runs on its own thread.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop makes listen_after_bind return; the join must finish before server_ is destroyed, since
  // the thread still uses it.
  ~ForeignServer() {
    server_.stop();
    thread_.join();
  }
  std::string address(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(Bridge, ACommandRoundTripsFromThePageSideModule) {
  ScratchHome home;
  BridgeApp app;
  json seen_args;
  Builder builder = app.builder();
  shell::Handlers handlers;
  // Answers at once with the command and its arguments echoed, and checks the label and origin the
  // shell attached to the invocation.
  handlers.dispatcher = [&](shell::Invocation& invocation) {
    seen_args = invocation.args;
    EXPECT_EQ(invocation.window_label, "main");
    EXPECT_EQ(invocation.origin, description::Origin::kLocal);
    invocation.respond(json{{"echo", invocation.args}, {"command", invocation.command}});
    return true;
  };
  builder.handlers(handlers);
  run_application(std::move(builder), app.description, [&](const ShellHandle&) {
    WebKitWebView* page = main_page();
    // The message holds a non-ASCII letter, a newline and quotes, so the round trip from page
    // through ipc scheme to dispatcher and back must keep them unchanged.
    json answer = page_value(page, R"(
      const { invoke, isShell, currentLabel } = await import('/shell/core.js');
      return { shell: isShell(), label: currentLabel(),
               answer: await invoke('js_log', { level: 'warn', message: 'é\n"x"' }) };)");
    EXPECT_EQ(answer["shell"], true);
    EXPECT_EQ(answer["label"], "main");
    EXPECT_EQ(answer["answer"]["command"], "js_log");
    EXPECT_EQ(answer["answer"]["echo"], (json{{"level", "warn"}, {"message", "é\n\"x\""}}));
    EXPECT_EQ(seen_args, (json{{"level", "warn"}, {"message", "é\n\"x\""}}));
  });
}

TEST(Bridge, ACommandAnsweredFromAnotherThreadResolvesThePage) {
  ScratchHome home;
  BridgeApp app;
  Builder builder = app.builder();
  shell::Handlers handlers;
  handlers.dispatcher = [](shell::Invocation& invocation) {
    // The responder is captured by value into a task on another thread; the page's promise
    // resolves with {"ok": 42} once it is called from there.
    invocation.handle.spawn_task([respond = invocation.respond] { respond(json(42)); });
    return true;
  };
  builder.handlers(handlers);
  run_application(std::move(builder), app.description, [&](const ShellHandle&) {
    EXPECT_EQ(invoke_from_page(main_page(), "check_for_updates", json::object()),
              (json{{"ok", 42}}));
  });
}

TEST(Bridge, AnAnswerThatComesAfterItsWindowIsGoneChangesNothing) {
  ScratchHome home;
  BridgeApp app;
  Builder builder = app.builder();
  shell::Responder held;
  shell::Handlers handlers;
  // install_update's responder is kept without answering, so that call stays pending while its
  // window is closed.
  handlers.dispatcher = [&](shell::Invocation& invocation) {
    if (invocation.command == "install_update") {
      held = invocation.respond;
    } else {
      invocation.respond(json("ran"));
    }
    return true;
  };
  builder.handlers(handlers);
  run_application(std::move(builder), app.description, [&](const ShellHandle& handle) {
    WebKitWebView* other = open_window_from_page(main_page(), "other");
    ASSERT_NE(other, nullptr);
    // The invoke is started without awaiting its promise; the loop then spins until the dispatcher
    // has stored the responder.
    webkit_web_view_evaluate_javascript(other,
                                        "window.__PEXIL_BRIDGE__.invoke('install_update', {})", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(spin_until([&] { return static_cast<bool>(held); }));
    // Destroying the GTK window must remove "other" from the shell's windows before the late
    // answers are sent.
    gtk_widget_destroy(GTK_WIDGET(find_window("other")));
    ASSERT_TRUE(spin_until([&] { return !handle.has_window("other"); }));
    // Answered from another thread once the page is gone, then answered again.
    std::thread([&] { held(json("late")); }).join();
    // Neither the late answer from another thread nor the second answer may have any effect; the
    // round trip from main that follows shows commands are still answered.
    held(json("twice"));
    EXPECT_EQ(invoke_from_page(main_page(), "js_log", json::object()), (json{{"ok", "ran"}}));
  });
}

// Unknown names (matching is case-sensitive, as Js_log shows), facility commands missing from
// main's permissions, and an opener refusal each reject with their own text, and none reaches the
// application dispatcher.
TEST(Bridge, RefusalsRejectThePageCallWithTheirText) {
  ScratchHome home;
  BridgeApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle&) {
    WebKitWebView* page = main_page();
    struct Case {
      std::string command;
      json answer;
    } cases[] = {
        {"no_such_command", json{{"err", "command no_such_command not found"}}},
        {"Js_log", json{{"err", "command Js_log not found"}}},
        {"plugin:window|set_title",
         json{{"err", "Command plugin:window|set_title not allowed by ACL"}}},
        {"plugin:log|log", json{{"err", "Command plugin:log|log not allowed by ACL"}}},
        {"plugin:window-state|save_window_state",
         json{{"err", "Command plugin:window-state|save_window_state not allowed by ACL"}}},
        {"plugin:opener|open_url", json{{"err", "Not allowed to open url file:///etc/passwd"}}},
    };
    for (const auto& c : cases) {
      // Only the opener call gets a url argument; the others send an empty object.
      json args = c.command == "plugin:opener|open_url" ? json{{"url", "file:///etc/passwd"}}
                                                        : json::object();
      EXPECT_EQ(invoke_from_page(page, c.command, args), c.answer) << c.command;
    }
    // calls stays empty: every refusal happened before the fake dispatcher.
    EXPECT_TRUE(app.commands.calls->empty());
  });
}

TEST(Bridge, BadRequestsAreRefusedWithAClearTextAndTheLoopGoesOn) {
  ScratchHome home;
  BridgeApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle&) {
    WebKitWebView* page = main_page();
    // Raw bodies are posted to the ipc scheme directly, bypassing the page-side module, so the
    // shell's request checks are reached with malformed input.
    json answers = page_value(page, R"(
      async function post(name, body, method = 'POST') {
        const response = await fetch('ipc://localhost/' + name, { method, body });
        return [response.status, await response.text()];
      }
      return {
        notJson: await post('js_log', 'not json'),
        notObject: await post('js_log', '[1,2]'),
        empty: await post('js_log', ''),
        huge: await post('js_log', JSON.stringify({ message: 'x'.repeat(5 * 1024 * 1024) })),
        oddName: await post('%FF%00%0Ajs_log%20', '{}'),
        slashName: await post('plugin:window/..%2F|show', '{}'),
        get: await post('js_log', undefined, 'GET'),
        afterwards: await post('js_log', '{"level":"info","message":"m"}'),
      };)");
    EXPECT_EQ(answers["notJson"],
              (json{400, "invocation of js_log refused: its arguments are not valid JSON"}));
    EXPECT_EQ(answers["notObject"],
              (json{400, "invocation of js_log refused: its arguments are not a JSON object"}));
    EXPECT_EQ(answers["empty"],
              (json{400, "invocation of js_log refused: its arguments are not valid JSON"}));
    // A 5 MiB message is over the 1048576-byte (1 MiB) limit, so the status is 413 rather than
    // 400.
    EXPECT_EQ(answers["huge"],
              (json{413,
                    "invocation of js_log refused: its arguments are larger than 1048576 "
                    "bytes"}));
    // The name's bytes as they came, ill-formed ones shown as U+FFFD.
    EXPECT_EQ(answers["oddName"], (json{400, "command \uFFFD\u0000\njs_log  not found"s}));
    // Only the 400 status of the encoded-slash name is pinned; its text is not.
    EXPECT_EQ(answers["slashName"][0], 400);
    EXPECT_EQ(answers["get"], (json{405, "invocation of js_log refused: commands are POSTed"}));
    // A valid request after all the refusals still succeeds, and it is the only one that reached
    // the fake, as the count of 1 shows.
    EXPECT_EQ(answers["afterwards"], (json{200, R"({"ran":"js_log"})"}));
    EXPECT_EQ((*app.commands.calls)["js_log"], 1);
  });
}

TEST(Permissions, SetSizeRunsFromMainAndFromNotify) {
  ScratchHome home;
  BridgeApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle&) {
    WebKitWebView* main = main_page();
    WebKitWebView* notify = open_window_from_page(main, "notify");
    ASSERT_NE(notify, nullptr);
    const std::string resize = R"(
      const { getCurrentWindow } = await import('/shell/window.js');
      const { LogicalSize } = await import('/shell/dpi.js');
      try { await getCurrentWindow().setSize(new LogicalSize(WIDTH, 500)); return 'ok'; }
      catch (e) { return e; })";
    auto with_width = [&](int width) {
      std::string script = resize;
      // WIDTH is the placeholder the script text carries; it is replaced by the number so each
      // page asks for its own width.
      script.replace(script.find("WIDTH"), 5, std::to_string(width));
      return script;
    };
    EXPECT_EQ(page_value(main, with_width(1000)), "ok");
    EXPECT_EQ(page_value(notify, with_width(400)), "ok");
    // The window "main" keeps its minimum height of 560.
    for (auto [label, width, height] : {std::tuple{"main", 1000, 560}, {"notify", 400, 500}}) {
      GtkWindow* window = find_window(label);
      int w = 0;
      int h = 0;
      EXPECT_TRUE(spin_until(
          [&] {
            gtk_window_get_size(window, &w, &h);
            return w == width && h == height;
          },
          5s))
          << label << " is " << w << "x" << h;
    }
  });
}

// A label other than main and notify gets no facility command at all, while every application
// command reaches the fake.
TEST(Permissions, AnotherLabelGetsNoFacilityCommandButEveryApplicationCommand) {
  ScratchHome home;
  BridgeApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle&) {
    WebKitWebView* other = open_window_from_page(main_page(), "other");
    ASSERT_NE(other, nullptr);
    for (std::string command :
         {"plugin:window|set_size", "plugin:window|show", "plugin:event|listen",
          "plugin:event|emit", "plugin:webview|create_webview_window", "plugin:notification|notify",
          "plugin:opener|open_url", "plugin:app|version"}) {
      EXPECT_EQ(invoke_from_page(other, command, json::object()),
                (json{{"err", "Command " + command + " not allowed by ACL"}}));
    }
    for (std::string command : {"js_log", "mesh_start", "mesh_stop", "mesh_join", "mesh_send",
                                "mesh_send_to", "mesh_peers", "check_for_updates", "install_update",
                                "start_device_link", "convert_notify_to_panel"}) {
      EXPECT_EQ(invoke_from_page(other, command, json::object()),
                (json{{"ok", {{"ran", command}}}}));
    }
    // Eleven is the count of application commands listed above, each called once.
    EXPECT_EQ(app.commands.calls->size(), 11u);
  });
}

TEST(Permissions, APageOfAForeignOriginCanCallNothingAndHearsNothing) {
  ScratchHome home;
  ForeignServer server;
  BridgeApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle& handle) {
    WebKitWebView* web_view = main_page();
    // Main's web view is moved to the foreign server, so its page keeps the shell's web view but
    // no longer has the application's origin.
    webkit_web_view_load_uri(web_view, server.address("/page.html").c_str());
    ASSERT_TRUE(wait_for_page(web_view, server.address("/page.html")));
    json answers = page_value(web_view, R"(
      async function post(name) {
        try {
          const response = await fetch('ipc://localhost/' + encodeURIComponent(name),
                                       { method: 'POST', body: '{}' });
          return await response.text();
        } catch (e) { return 'network: ' + e; }
      }
      return { bridge: typeof window.__PEXIL_BRIDGE__,
               app: await post('js_log'), facility: await post('plugin:window|show') };)");
    // The bridge object is not injected into the foreign page, and direct ipc requests are refused
    // for application and facility commands alike.
    EXPECT_EQ(answers["bridge"], "undefined");
    EXPECT_EQ(answers["app"],
              "command js_log refused: only the application's own pages may invoke commands");
    EXPECT_EQ(answers["facility"],
              "command plugin:window|show refused: only the application's own pages may invoke "
              "commands");
    EXPECT_TRUE(app.commands.calls->empty());

    // A page from elsewhere that poses as the bridge gets no events.
    page_value(web_view, R"(
      window.__PEXIL_BRIDGE__ = { dispatch: (event, payload) => { window.got = payload; } };
      return true;)");
    ASSERT_TRUE(handle.emit_all("mesh:msg", json{{"body", "private"}}));
    // Scripts reach the page in the order the shell sends them: had the event been
    // delivered, it would have run before this one.
    EXPECT_EQ(page_value(web_view, "return window.got ?? null;"), nullptr);
  });
}

TEST(Events, ReachEveryWebViewOrTheWebViewsOfOneLabel) {
  ScratchHome home;
  BridgeApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle& handle) {
    WebKitWebView* main = main_page();
    WebKitWebView* notify = open_window_from_page(main, "notify");
    ASSERT_NE(notify, nullptr);
    const std::string subscribe = R"(
      const { listen } = await import('/shell/event.js');
      window.received = [];
      window.stop = await listen('test-event', (e) => window.received.push(e.payload));
      await listen('notify-show', (e) => window.received.push(['notify-show', e.payload]));
      return true;)";
    // Both pages subscribe to test-event, keeping an unlisten handle, and to notify-show.
    page_value(main, subscribe);
    page_value(notify, subscribe);
    auto received = [](WebKitWebView* web_view) {
      auto value = run_script(web_view, "return window.received;");
      return value ? *value : json();
    };

    // The payload contains a closing script tag, which must arrive as plain text in the listener
    // rather than alter the delivered script.
    ASSERT_TRUE(handle.emit_all("test-event", json{{"n", 1}, {"text", "</script>"}}));
    // emit_to reaches only notify, so main's expected list lacks n = 2; the notify-show sent from
    // main likewise goes to notify only.
    ASSERT_TRUE(handle.emit_to("notify", "test-event", json{{"n", 2}}));
    // From a page: main to notify through the event facility.
    page_value(main, R"(
      const { emitTo } = await import('/shell/event.js');
      await emitTo('notify', 'notify-show', { id: 7 }); return true;)");
    // A thread other than the main one emits too.
    std::thread([&] { (void)handle.emit_all("test-event", json{{"n", 3}}); }).join();

    json main_expected = {{{"n", 1}, {"text", "</script>"}}, {{"n", 3}}};
    json notify_expected = {
        {{"n", 1}, {"text", "</script>"}}, {{"n", 2}}, {"notify-show", {{"id", 7}}}, {{"n", 3}}};
    // Delivery happens on later main-loop turns, so both lists are polled for up to 10 seconds.
    EXPECT_TRUE(spin_until(
        [&] { return received(main) == main_expected && received(notify) == notify_expected; },
        10s))
        << received(main) << " / " << received(notify);

    // After unlisten nothing more arrives; the other listener of the page still works.
    page_value(main, "await window.stop(); return true;");
    ASSERT_TRUE(handle.emit_all("test-event", json{{"n", 4}}));
    ASSERT_TRUE(handle.emit_all("notify-show", json{{"id", 8}}));
    // Main now receives only notify-show with id 8; n = 4 is absent because its test-event
    // listener was removed.
    main_expected.push_back({"notify-show", {{"id", 8}}});
    EXPECT_TRUE(spin_until([&] { return received(main) == main_expected; }, 10s)) << received(main);
  });
}

TEST(Windows, CreatingSendsTheCreatorANoticeAndADuplicateLabelFails) {
  ScratchHome home;
  BridgeApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle&) {
    WebKitWebView* main = main_page();
    json outcome = page_value(main, R"(
      const { listen } = await import('/shell/event.js');
      const { WebviewWindow } = await import('/shell/webviewWindow.js');
      const notices = [];
      await listen('webview://created', (e) => notices.push(['created', e.payload]));
      await listen('webview://error', (e) => notices.push(['error', e.payload]));
      const first = new WebviewWindow('notify', { url: '/index.html', visible: false,
        decorations: false, transparent: true, alwaysOnTop: true, focus: false,
        skipTaskbar: true, resizable: false, shadow: false, width: 380, height: 160 });
      await first.created();
      let failure = null;
      try { await new WebviewWindow('notify', {}).created(); } catch (e) { failure = e; }
      while (notices.length < 2) { await new Promise((r) => setTimeout(r, 10)); }
      const found = await WebviewWindow.getByLabel('notify');
      return { notices, failure, found: found && found.label,
               visible: await first.isVisible() };)");
    json created = json::array({"created", {{"label", "notify"}}});
    json failed = json::array(
        {"error",
         {{"label", "notify"}, {"error", "a window with the label notify already exists"}}});
    // The notices come in order: the created notice first, then the error for the duplicate.
    EXPECT_EQ(outcome["notices"], json::array({created, failed}));
    EXPECT_EQ(outcome["failure"], "a window with the label notify already exists");
    EXPECT_EQ(outcome["found"], "notify");
    EXPECT_EQ(outcome["visible"], false);
    GtkWindow* notify = find_window("notify");
    ASSERT_NE(notify, nullptr);
    // The creation options reach the GTK window: no decorations, skipped taskbar and not
    // resizable.
    EXPECT_FALSE(gtk_window_get_decorated(notify));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(notify));
    EXPECT_FALSE(gtk_window_get_resizable(notify));
  });
}

TEST(Windows, ThePageSideModuleDrivesItsWindow) {
  ScratchHome home;
  BridgeApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle&) {
    WebKitWebView* main = main_page();
    // Main is moved, hidden, shown, focused and unminimized through the page module, and the
    // results are read back from it.
    json state = page_value(main, R"(
      const w = await import('/shell/window.js');
      const { PhysicalPosition } = await import('/shell/dpi.js');
      const win = w.getCurrentWindow();
      const all = (await w.getAllWindows()).map((x) => x.label);
      const monitor = await w.currentMonitor();
      const size = await win.outerSize();
      await win.setPosition(new PhysicalPosition(20, 30));
      await win.hide();
      const hidden = await win.isVisible();
      await win.show();
      await win.setFocus();
      await win.unminimize();
      return { all, label: win.label, monitor, size, hidden, visible: await win.isVisible(),
               fullscreen: await win.isFullscreen(),
               atOrigin: await w.monitorFromPoint(0, 0),
               nowhere: await w.monitorFromPoint(-50000, -50000) };)");
    EXPECT_EQ(state["all"], json{"main"});
    EXPECT_EQ(state["label"], "main");
    EXPECT_EQ(state["monitor"]["size"],
              (json{{"type", "Physical"}, {"width", 1920}, {"height", 1080}}));
    EXPECT_EQ(state["monitor"]["scaleFactor"], 1);
    EXPECT_EQ(state["size"]["width"], 1200);
    // hidden is read right after hide, so false shows the hide took effect before isVisible
    // answered.
    EXPECT_EQ(state["hidden"], false);
    EXPECT_EQ(state["visible"], true);
    EXPECT_EQ(state["fullscreen"], false);
    EXPECT_EQ(state["atOrigin"]["size"]["width"], 1920);
    // A point far outside every monitor yields null instead of an error.
    EXPECT_EQ(state["nowhere"], nullptr);
  });
}

TEST(PageModules, NotificationsGoBehindTheWebInterfaceAndTheOpenerRefusesFiles) {
  ScratchHome home;
  BridgeApp app;
  run_application(app.builder(), app.description, [&](const ShellHandle&) {
    WebKitWebView* main = main_page();
    json state = page_value(main, R"(
      const { openUrl } = await import('/shell/opener.js');
      await import('/shell/notification.js');
      const permission = await Notification.requestPermission();
      // The session bus of the test has no notification service: either outcome is an event.
      const outcome = await new Promise((resolve) => {
        const note = new Notification('hello', { body: 'from the page' });
        note.onshow = () => resolve('show');
        note.onerror = () => resolve('error');
      });
      let refused = null;
      try { await openUrl('file:///etc/passwd'); } catch (e) { refused = e; }
      return { name: Notification.name, permission, current: Notification.permission,
               outcome, refused };)");
    // The page's Notification is replaced by the shell's class, whose permission reads granted
    // both from the request and afterwards.
    EXPECT_EQ(state["name"], "ShellNotification");
    EXPECT_EQ(state["permission"], "granted");
    EXPECT_EQ(state["current"], "granted");
    // Only that one of the two callbacks fired is checked.
    EXPECT_TRUE(state["outcome"] == "show" || state["outcome"] == "error") << state;
    // openUrl rejects a file address with the same text the bridge returns for the opener refusal.
    EXPECT_EQ(state["refused"], "Not allowed to open url file:///etc/passwd");
  });
}

TEST(Navigation, ALinkToANewWindowGoesToTheSystemsHandler) {
  ScratchHome home;
  // The system's default handler for these schemes, in the private home: a script that
  // writes down what it was given.
  std::filesystem::path opened = home.root() / "opened.txt";
  std::filesystem::path handler = home.root() / "handler.sh";
  {
    std::ofstream script(handler);
    // The handler script appends its first argument and a newline to opened.txt.
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  }
  // owner_all sets read, write and execute for the owner, so the handler can be launched.
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(home.root() / "data/applications");
  {
    // The desktop entry declares the handler for four URL schemes; mimeapps.list below makes it
    // their default.
    std::ofstream desktop(home.root() / "data/applications/pexil-test-handler.desktop");
    desktop << "[Desktop Entry]\nType=Application\nName=test handler\nExec=" << handler.string()
            << " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/tel;"
               "x-scheme-handler/http;x-scheme-handler/https;\n";
  }
  {
    std::ofstream defaults(home.root() / "config/mimeapps.list");
    defaults << "[Default Applications]\n";
    for (const char* scheme : {"mailto", "tel", "http", "https"}) {
      defaults << "x-scheme-handler/" << scheme << "=pexil-test-handler.desktop\n";
    }
  }
  BridgeApp app;
  Builder builder = app.builder();
  // The opener facility is added to the builder for this test.
  builder.facility({shell::Facility::kOpener, "", {}});
  run_application(std::move(builder), app.description, [&](const ShellHandle&) {
    WebKitWebView* main = main_page();
    page_value(main, R"(
      const link = document.createElement('a');
      link.href = 'mailto:ann@example.org';
      link.target = '_blank';
      document.body.appendChild(link);
      link.click();
      return true;)");
    auto written = [&] {
      std::ifstream in(opened);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The mailto link with target _blank must reach the handler with its address intact, polled
    // for up to 10 seconds, while main stays on index.html.
    EXPECT_TRUE(spin_until([&] { return written() == "mailto:ann@example.org\n"; }, 10s))
        << written();
    EXPECT_STREQ(webkit_web_view_get_uri(main), "pexil://localhost/index.html");
  });
}

TEST(Navigation, TheFilterIsAskedForPagesFramesAndNewWindows) {
  ScratchHome home;
  BridgeApp app;
  std::vector<std::string> asked;
  Builder builder = app.builder();
  // The filter records every address asked about, allows only the application's scheme and blob
  // addresses, and cancels all others.
  builder.facility({shell::Facility::kNavigationFilter, "link-router",
                    [&](const ShellHandle&, std::string_view address) {
                      asked.emplace_back(address);
                      return address.starts_with("pexil://") || address.starts_with("blob:")
                                 ? shell::Navigation::kAllow
                                 : shell::Navigation::kCancel;
                    }});
  run_application(std::move(builder), app.description, [&](const ShellHandle&) {
    WebKitWebView* main = main_page();
    auto was_asked = [&](std::string_view prefix) {
      for (const auto& address : asked) {
        if (address.starts_with(prefix)) {
          return true;
        }
      }
      return false;
    };
    ASSERT_FALSE(asked.empty());
    // The first question is for the initial page load.
    EXPECT_EQ(asked.front(), "pexil://localhost/index.html");
    json bridges = page_value(main, R"(
      const frame = document.createElement('iframe');
      frame.src = URL.createObjectURL(new Blob(['<p>x</p>'], { type: 'text/html' }));
      document.body.appendChild(frame);
      await new Promise((resolve) => frame.addEventListener('load', resolve));
      // The bridge is in the top-level document only, never in a frame.
      return [typeof window.__PEXIL_BRIDGE__, typeof frame.contentWindow.__PEXIL_BRIDGE__];)");
    // The blob frame loaded, since the filter allows blob addresses, yet it has no bridge object.
    EXPECT_EQ(bridges, (json{"object", "undefined"}));
    // A link that opens a new window: a new-window request.
    page_value(main, R"(
      const link = document.createElement('a');
      link.href = 'https://example.invalid/popup';
      link.target = '_blank';
      document.body.appendChild(link);
      link.click();
      return true;)");
    // A top-level navigation to a foreign site, which the filter cancels.
    page_value(main, "location.href = 'https://example.invalid'; return true;");
    EXPECT_TRUE(spin_until(
        [&] {
          // The blob frame, the popup and the navigation must each have been asked about; the
          // navigation address is checked with a trailing slash, the form the web view reports.
          return was_asked("blob:pexil://localhost/") &&
                 was_asked("https://example.invalid/popup") &&
                 was_asked("https://example.invalid/");
        },
        10s))
        << json(asked);
    // Cancelled: the page stays where it was.
    EXPECT_STREQ(webkit_web_view_get_uri(main), "pexil://localhost/index.html");
  });
}

}  // namespace
}  // namespace pexil::testing::gui
