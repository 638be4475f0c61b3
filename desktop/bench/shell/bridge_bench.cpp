// The page bridge's cost against the web view's own floor. In one real window under the real
// GTK shell, the page times (performance.now, sequential awaits):
//   floor    a fetch of a tiny file from the asset scheme
//   invoke   a command that does nothing, page -> shell -> page
//   event    one event delivered to the page: the page asks for it with a command whose
//            handler emits it, and stops the clock when its listener runs
//   burst    events emitted back to back by the shell, 50 at a time, per event, until the
//            last arrives
// Needs an X display: scripts/with-xvfb <build>/desktop/bench/shell/bridge_bench [rounds]
#include <brotli/encode.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "description/description.hpp"
#include "shell/application.hpp"
#include "temp_folder.hpp"

namespace {

using nlohmann::json;
using pexil::shell::ShellHandle;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>bench</body></html>";
constexpr const char* kTiny = "{\"ok\":true}";

std::vector<std::uint8_t> compress(std::string_view content) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, content.size(),
                        reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Each batch holds this many operations: WebKit rounds performance.now() to the millisecond,
// so one batch's time moves in steps of a millisecond over the batch, 5 microseconds per
// operation, under one per cent of the floor.
constexpr int kBatch = 200;
// The events of one burst; a burst batch holds kBatch events.
constexpr int kBurst = 50;
static_assert(kBatch % kBurst == 0);

// The page's timing script: after a warm-up batch of each kind, every round times one batch
// of each kind, the kinds in turn and each round starting with the next one, so that the
// floor and the commands share the moments of the run alike. The result holds the median and
// mean of the batches' microseconds per operation.
std::string timing_script(int rounds) {
  return "const rounds = " + std::to_string(rounds) + "; const batch = " + std::to_string(kBatch) +
         "; const burstSize = " + std::to_string(kBurst) + ";" + R"(
    const bridge = window.__PEXIL_BRIDGE__;
    const stats = (samples) => {
      const sorted = [...samples].sort((a, b) => a - b);
      const mean = samples.reduce((a, b) => a + b, 0) / samples.length;
      return { median: sorted[Math.floor(sorted.length / 2)] * 1000, mean: mean * 1000 };
    };
    let pending = null;
    const id = await bridge.invoke('plugin:event|listen', { event: 'bench' });
    bridge.register('bench', id, (e) => {
      if (pending && (e.payload === 'one' || e.payload === pending.last)) {
        const done = pending.resolve; pending = null; done();
      }
    });
    const kinds = {
      floor: { steps: batch, step: async () => { await (await fetch('/tiny.json')).text(); } },
      invoke: { steps: batch, step: () => bridge.invoke('noop', {}) },
      event: { steps: batch, step: () => new Promise((resolve) => {
        pending = { resolve };
        bridge.invoke('emit_one', {});
      }) },
      burst: { steps: batch / burstSize, step: () => new Promise((resolve) => {
        pending = { resolve, last: burstSize - 1 };
        bridge.invoke('emit_burst', { count: burstSize });
      }) },
    };
    const names = Object.keys(kinds);
    const time = async ({ steps, step }) => {
      const start = performance.now();
      for (let j = 0; j < steps; j++) { await step(); }
      return (performance.now() - start) / batch;
    };
    for (const name of names) { await time(kinds[name]); }
    const samples = Object.fromEntries(names.map((name) => [name, []]));
    for (let i = 0; i < rounds; i++) {
      for (let k = 0; k < names.length; k++) {
        const name = names[(i + k) % names.length];
        samples[name].push(await time(kinds[name]));
      }
    }
    return Object.fromEntries(names.map((name) => [name, stats(samples[name])]));)";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 50;

  // A private profile, so nothing cached from an earlier run changes the floor.
  const pexil::testing::TempFolder scratch("pexil-bench");
  const std::filesystem::path& home = scratch.path();
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);

  std::vector<std::uint8_t> page = compress(kPage);
  std::vector<std::uint8_t> tiny = compress(kTiny);
  const pexil::description::StoredAsset entries[] = {
      {"/index.html", page, std::string_view(kPage).size()},
      {"/tiny.json", tiny, std::string_view(kTiny).size()},
  };
  auto description = std::make_shared<pexil::description::Description>(
      pexil::description::build_description(pexil::description::AssetTable(entries, {}, {})));

  pexil::shell::Builder builder;
  pexil::shell::Handlers handlers;
  handlers.dispatcher = [](pexil::shell::Invocation& invocation) {
    const ShellHandle& handle = invocation.handle;
    if (invocation.command == "noop") {
      invocation.respond(json(nullptr));
    } else if (invocation.command == "emit_one") {
      (void)handle.emit_to(invocation.window_label, "bench", "one");
      invocation.respond(json(nullptr));
    } else if (invocation.command == "emit_burst") {
      int count = invocation.args.value("count", 1);
      for (int i = 0; i < count; ++i) {
        (void)handle.emit_to(invocation.window_label, "bench", i);
      }
      invocation.respond(json(nullptr));
    } else {
      return false;
    }
    return true;
  };
  builder.handlers(handlers);

  auto app = pexil::shell::build_gtk_application(std::move(builder), description);
  if (!app) {
    std::fprintf(stderr, "bridge_bench: %s\n", app.error().c_str());
    return 1;
  }
  json result;
  std::string failure;
  app.value()->run([&](const ShellHandle& handle, const pexil::shell::RunEvent& event) {
    if (event.kind != pexil::shell::RunEvent::Kind::kReady) {
      return;
    }
    // The page is driven from here with the web view's own API; the shipped shell has no
    // benchmark hook.
    GList* toplevels = gtk_window_list_toplevels();
    WebKitWebView* web_view = nullptr;
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      // The window holds a box with the web view (and a menu bar, when there is one).
      GtkWidget* box = gtk_bin_get_child(GTK_BIN(item->data));
      GList* children = box != nullptr && GTK_IS_CONTAINER(box)
                            ? gtk_container_get_children(GTK_CONTAINER(box))
                            : nullptr;
      for (GList* child = children; child != nullptr; child = child->next) {
        if (WEBKIT_IS_WEB_VIEW(child->data)) {
          web_view = WEBKIT_WEB_VIEW(child->data);
        }
      }
      g_list_free(children);
    }
    g_list_free(toplevels);
    while (webkit_web_view_is_loading(web_view) || webkit_web_view_get_uri(web_view) == nullptr) {
      g_main_context_iteration(nullptr, TRUE);
    }
    struct Outcome {
      bool done = false;
      std::string text;
      std::string error;
    } outcome;
    std::string script =
        "return JSON.stringify(await (async () => {" + timing_script(rounds) + "})());";
    webkit_web_view_call_async_javascript_function(
        web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), res, &error);
          if (error != nullptr) {
            out->error = error->message;
            g_error_free(error);
          } else {
            gchar* text = jsc_value_to_string(value);
            out->text = text;
            g_free(text);
            g_object_unref(value);
          }
          out->done = true;
        },
        &outcome);
    while (!outcome.done) {
      g_main_context_iteration(nullptr, TRUE);
    }
    failure = outcome.error;
    if (failure.empty()) {
      result = json::parse(outcome.text, nullptr, false);
    }
    handle.exit(0);
  });
  if (!failure.empty() || !result.is_object()) {
    std::fprintf(stderr, "bridge_bench: %s\n", failure.c_str());
    return 1;
  }
  double floor = result["floor"]["median"].get<double>();
  std::printf(
      "%d rounds, each a batch of %d operations of every kind in turn; microseconds per "
      "operation (median / mean of the batches), ratio of medians to the floor\n",
      rounds, kBatch);
  for (const char* kind : {"floor", "invoke", "event", "burst"}) {
    double median = result[kind]["median"].get<double>();
    std::printf("%-7s %9.1f / %9.1f   %.2fx\n", kind, median, result[kind]["mean"].get<double>(),
                median / floor);
  }
  return 0;
}
