/*
 * Helpers for driving a real GTK shell in tests. ScratchHome points HOME and the XDG variables at
 * emptied folders. spin_until turns the default GLib main context until a condition holds or a
 * deadline passes. run_script, wait_for_page, page_value, main_page and open_window_from_page all
 * wait through spin_until, so callbacks from the page run while they wait. description_with_pages
 * serves given pages, plus every shell module, from Brotli-compressed tables kept alive for the
 * process. run_application calls the test body once on the first ready event and then exits.
 */
#include "gui_support.hpp"

#include <brotli/encode.h>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.hpp"

namespace pexil::testing::gui {
namespace {

// Returning G_SOURCE_CONTINUE keeps the timeout installed until spin_until removes it by its id.
gboolean keep_ticking(gpointer) {
  return G_SOURCE_CONTINUE;
}

// Storage of the hand-made asset tables; a description borrows from it for the whole run.
struct TableStorage {
  // Each index i gives one asset: paths[i] is its address, streams[i] its compressed bytes and
  // entries[i] the record that refers to both.
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<description::StoredAsset> entries;
};

std::vector<std::uint8_t> compress(const std::string& content) {
  // The buffer is the encoder's worst case plus 64 spare bytes. `size` goes in as its capacity and
  // comes back as the compressed length, so the resize below trims it.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
  std::size_t size = out.size();
  // 22 is the log2 window size (4 MiB); the mode is generic because the content is HTML and
  // JavaScript text.
  bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, content.size(),
                                  reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                  out.data());
  // A failed compression is only recorded as a test failure; the buffer is still returned.
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

}  // namespace

namespace {

// GLib reads the XDG variables once per process and keeps the paths, so every ScratchHome of
// one process uses the same folder, emptied for each. The folder is in the build tree:
// WebKit's storage process may still write a file into it after this process has removed it.
const std::filesystem::path& scratch_root() {
  // The static creates a single folder for the whole process on first call, under the build's
  // artifact directory.
  static const TempFolder scratch("home",
                                  std::filesystem::path(PEXIL_TEST_ARTIFACT_DIR) / "scratch");
  return scratch.path();
}

}  // namespace

ScratchHome::ScratchHome() {
  root_ = scratch_root();
  // Leftovers from an earlier ScratchHome in this process are removed, so each test starts from
  // empty folders.
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    std::filesystem::remove_all(entry.path());
  }
  // setenv is called with overwrite 1, so any values inherited from the environment are replaced.
  for (auto [variable, folder] : {std::pair{"HOME", "home"},
                                  {"XDG_CONFIG_HOME", "config"},
                                  {"XDG_DATA_HOME", "data"},
                                  {"XDG_CACHE_HOME", "cache"},
                                  {"XDG_STATE_HOME", "state"}}) {
    std::filesystem::create_directories(root_ / folder);
    setenv(variable, (root_ / folder).c_str(), 1);
  }
}

// Nothing is cleaned up here; the next ScratchHome empties the folder instead.
ScratchHome::~ScratchHome() = default;

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A ticking source makes every blocking iteration return within 10 ms, so the deadline
  // is looked at even while nothing else happens.
  guint tick = g_timeout_add(10, keep_ticking, nullptr);
  // The condition is checked before the loop turns, so a condition that already holds returns at
  // once. With a 50 ms limit and a condition that never holds, the loop turns about five times on
  // the tick and returns false.
  bool met = done();
  while (!met && std::chrono::steady_clock::now() < deadline) {
    // A blocking iteration dispatches whatever is ready, including the callbacks that `done` waits
    // on.
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  // The tick is removed on both outcomes; otherwise it would keep waking the loop for the rest of
  // the run.
  g_source_remove(tick);
  return met;
}

// Windows are matched by role. When several share a role, the last one in the list wins, because
// the loop does not stop early.
GtkWindow* find_window(std::string_view label) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const gchar* role = gtk_window_get_role(window);
    if (role != nullptr && label == role) {
      found = window;
    }
  }
  // Only the list is freed; its windows are not referenced by it.
  g_list_free(toplevels);
  return found;
}

// Depth-first in child order. The loop condition stops at the first web view found, so later
// siblings are not searched.
WebKitWebView* web_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    return WEBKIT_WEB_VIEW(widget);
  }
  if (!GTK_IS_CONTAINER(widget)) {
    return nullptr;
  }
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = web_view_in(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

WebKitWebView* find_web_view(std::string_view label) {
  GtkWindow* window = find_window(label);
  return window == nullptr ? nullptr : web_view_in(GTK_WIDGET(window));
}

// Two waits, each given the full limit, so this can take up to twice `limit`.
bool wait_for_page(WebKitWebView* web_view, std::string_view address_prefix,
                   std::chrono::milliseconds limit) {
  bool committed = spin_until(
      [&] {
        const gchar* address = webkit_web_view_get_uri(web_view);
        return address != nullptr && std::string_view(address).starts_with(address_prefix) &&
               !webkit_web_view_is_loading(web_view);
      },
      limit);
  // The web view may report the load finished before the document's own load event.
  auto loaded = run_script(web_view, R"(
      if (document.readyState !== 'complete') {
        await new Promise((resolve) => addEventListener('load', resolve, { once: true }));
      }
      return document.readyState;)",
                           limit);
  // Succeeds only if the address matched, the load ended and the script saw readyState "complete".
  return committed && loaded && *loaded == "complete";
}

// The body is wrapped in an async function, so it may use await and must use return; undefined
// becomes null. For example, "return 1+1;" comes back as the text "2" and is parsed to the number
// 2.
Result<nlohmann::json> run_script(WebKitWebView* web_view, const std::string& body,
                                  std::chrono::milliseconds limit) {
  struct Outcome {
    bool done = false;
    std::optional<nlohmann::json> value;
    std::string error;
  } outcome;
  // The value comes back as JSON text, so that any page value reaches the test unchanged.
  std::string wrapped = "const __value = await (async () => {" + body +
                        "})(); return JSON.stringify(__value === undefined ? null : __value);";
  webkit_web_view_call_async_javascript_function(
      web_view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (error != nullptr) {
          out->error = error->message;
          g_error_free(error);
        } else {
          gchar* text = jsc_value_to_string(value);
          // Parsing with exceptions off means malformed text never throws inside the GLib
          // callback.
          out->value = nlohmann::json::parse(text, nullptr, false);
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  if (!spin_until([&] { return outcome.done; }, limit)) {
    // The callback still holds the outcome's address: wait for it without a limit.
    spin_until([&] { return outcome.done; }, std::chrono::hours(1));
    return fail(std::string("script timed out"));
  }
  // The value is empty only when the finish call reported an error.
  if (!outcome.value) {
    return fail(outcome.error);
  }
  return *outcome.value;
}

// The result is {ok: value} or {err: thrown} from the page, or {script_error: message} when the
// script itself failed or timed out. The command is dumped as a JSON string so its quotes are
// escaped.
nlohmann::json invoke_from_page(WebKitWebView* web_view, std::string_view command,
                                const nlohmann::json& args) {
  std::string body = "try { return {ok: await window.__PEXIL_BRIDGE__.invoke(" +
                     nlohmann::json(std::string(command)).dump() + ", " + args.dump() +
                     ")}; } catch (e) { return {err: e}; }";
  auto result = run_script(web_view, body);
  if (!result) {
    return nlohmann::json{{"script_error", result.error()}};
  }
  return *result;
}

void run_application(shell::Builder builder,
                     std::shared_ptr<const description::Description> description,
                     const std::function<void(const shell::ShellHandle&)>& body) {
  auto app = shell::build_gtk_application(std::move(builder), std::move(description));
  // ASSERT_TRUE returns from this function on a build failure, so run is never reached.
  ASSERT_TRUE(app) << app.error();
  bool ran = false;
  app.value()->run([&](const shell::ShellHandle& handle, const shell::RunEvent& event) {
    // `ran` keeps the body to one call even if kReady arrives again; handle.exit(0) then ends run.
    if (event.kind == shell::RunEvent::Kind::kReady && !ran) {
      ran = true;
      body(handle);
      handle.exit(0);
    }
  });
  // Fails the test when the application stopped without ever becoming ready.
  EXPECT_TRUE(ran);
}

std::shared_ptr<description::Description> real_description() {
  return std::make_shared<description::Description>(
      description::build_description(description::compiled_asset_table()));
}

std::shared_ptr<description::Description> description_with_pages(
    const std::map<std::string, std::string>& files) {
  // Every storage stays alive for the process, because the descriptions built from it borrow its
  // paths and streams.
  static std::vector<std::unique_ptr<TableStorage>> tables;
  auto storage = std::make_unique<TableStorage>();
  std::map<std::string, std::string> all = files;
  std::filesystem::path modules = std::filesystem::path(PEXIL_SOURCE_DIR) / "web/src/shell";
  for (const auto& entry : std::filesystem::directory_iterator(modules)) {
    if (entry.path().extension() == ".js") {
      // emplace keeps a caller's page when its path matches a module path.
      all.emplace("/shell/" + entry.path().filename().string(), read_file(entry.path()));
    }
  }
  for (const auto& [path, content] : all) {
    storage->paths.push_back(path);
    storage->streams.push_back(compress(content));
  }
  // Entries are built only after paths and streams stop growing, since growth relocates their
  // elements.
  for (std::size_t i = 0; i < storage->paths.size(); ++i) {
    // The third field is the uncompressed size of the content.
    storage->entries.push_back(
        {storage->paths[i], storage->streams[i], all[storage->paths[i]].size()});
  }
  description::AssetTable table(storage->entries, {}, {});
  tables.push_back(std::move(storage));
  return std::make_shared<description::Description>(description::build_description(table));
}

shell::AppDispatcher FakeApplicationCommands::dispatcher() const {
  // Every copy of the dispatcher captures the same `calls`, so counts made during a run can be
  // read from the commands object.
  return [calls = calls](shell::Invocation& invocation) {
    static const std::set<std::string> kNames = {"js_log",
                                                 "mesh_start",
                                                 "mesh_stop",
                                                 "mesh_join",
                                                 "mesh_send",
                                                 "mesh_send_to",
                                                 "mesh_peers",
                                                 "check_for_updates",
                                                 "install_update",
                                                 "start_device_link",
                                                 "convert_notify_to_panel"};
    if (!kNames.contains(invocation.command)) {
      // Commands outside the list are reported as not handled.
      return false;
    }
    if (invocation.unreadable_args) {
      // Arguments that cannot be read are answered with a failure and are not counted.
      invocation.respond(fail(*invocation.unreadable_args));
      return true;
    }
    ++(*calls)[invocation.command];
    invocation.respond(nlohmann::json{{"ran", invocation.command}});
    return true;
  };
}

nlohmann::json page_value(WebKitWebView* web_view, const std::string& body) {
  auto value = run_script(web_view, body);
  EXPECT_TRUE(value) << value.error();
  // A failed script is recorded as a test failure and yields a null value.
  return value ? *value : nlohmann::json();
}

WebKitWebView* main_page() {
  WebKitWebView* web_view = find_web_view("main");
  EXPECT_NE(web_view, nullptr);
  EXPECT_TRUE(wait_for_page(web_view, "pexil://localhost/"));
  return web_view;
}

WebKitWebView* open_window_from_page(WebKitWebView* opener, const std::string& label) {
  nlohmann::json created = page_value(opener, R"(
    const { WebviewWindow } = await import('/shell/webviewWindow.js');
    try { await new WebviewWindow()" + nlohmann::json(label).dump() +
                                                  R"(, { url: '/index.html' }).created();
          return 'created'; } catch (e) { return e; })");
  EXPECT_EQ(created, "created");
  WebKitWebView* web_view = find_web_view(label);
  EXPECT_NE(web_view, nullptr);
  if (web_view != nullptr) {
    EXPECT_TRUE(wait_for_page(web_view, "pexil://localhost/index.html"));
  }
  return web_view;
}

}  // namespace pexil::testing::gui
