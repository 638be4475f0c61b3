// A test-only build of the real program that can be driven through its main page. It is the
// shipped program (same description, shell, set-up step and commands) with one addition in
// its set-up step: a reader of requests on standard input, one JSON object per line, answered
// one per line on descriptor 3:
//   {"id":N,"script":BODY}   runs BODY as an async function in the page of the window "main";
//                            answers {"id":N,"ok":VALUE} or {"id":N,"err":TEXT}
//   {"id":N,"snapshot":PATH} writes what the web view shows as a PNG file at PATH
// Requests wait until the window's page has loaded. Standard output keeps carrying the log.

#include <cairo.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/run.hpp"
#include "gui_support.hpp"

namespace {

using nlohmann::json;

constexpr int kAnswerFd = 3;
constexpr guint kRetryMs = 50;

void answer(const json& reply) {
  std::string line = reply.dump() + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t n = ::write(kAnswerFd, line.data() + written, line.size() - written);
    if (n <= 0) {
      return;
    }
    written += static_cast<std::size_t>(n);
  }
}

struct Request {
  json id;
  json body;
};

// The page of "main" once it has finished loading; null before.
WebKitWebView* loaded_main_view() {
  WebKitWebView* view = pexil::testing::gui::find_web_view("main");
  if (view == nullptr || webkit_web_view_is_loading(view) ||
      webkit_web_view_get_uri(view) == nullptr) {
    return nullptr;
  }
  return view;
}

void run_script(WebKitWebView* view, Request* request) {
  // The value comes back as JSON text, so any page value reaches the test unchanged.
  std::string wrapped = "const __value = await (async () => {" +
                        request->body["script"].get<std::string>() +
                        "})(); return JSON.stringify(__value === undefined ? null : __value);";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* request = static_cast<Request*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (error != nullptr) {
          answer({{"id", request->id}, {"err", error->message}});
          g_error_free(error);
        } else {
          gchar* text = jsc_value_to_string(value);
          answer({{"id", request->id}, {"ok", json::parse(text, nullptr, false)}});
          g_free(text);
          g_object_unref(value);
        }
        delete request;
      },
      request);
}

void take_snapshot(WebKitWebView* view, Request* request) {
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* request = static_cast<Request*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface == nullptr) {
          answer({{"id", request->id}, {"err", error != nullptr ? error->message : "no image"}});
          g_clear_error(&error);
        } else {
          std::string path = request->body["snapshot"].get<std::string>();
          cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
          cairo_surface_destroy(surface);
          if (status == CAIRO_STATUS_SUCCESS) {
            answer({{"id", request->id}, {"ok", true}});
          } else {
            answer({{"id", request->id}, {"err", cairo_status_to_string(status)}});
          }
        }
        delete request;
      },
      request);
}

// Carries the request out once the page is there; until then looks again shortly.
gboolean serve(gpointer data) {
  auto* request = static_cast<Request*>(data);
  WebKitWebView* view = loaded_main_view();
  if (view == nullptr) {
    g_timeout_add(kRetryMs, serve, request);
    return G_SOURCE_REMOVE;
  }
  if (request->body.contains("script") && request->body["script"].is_string()) {
    run_script(view, request);
  } else if (request->body.contains("snapshot") && request->body["snapshot"].is_string()) {
    take_snapshot(view, request);
  } else {
    answer({{"id", request->id}, {"err", "unknown request"}});
    delete request;
  }
  return G_SOURCE_REMOVE;
}

gboolean read_request(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    return G_SOURCE_REMOVE;
  }
  if (line != nullptr) {
    json body = json::parse(std::string(line, length), nullptr, false);
    g_free(line);
    if (body.is_object()) {
      serve(new Request{body.value("id", json()), body});
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  auto deps = pexil::app::default_dependencies();
  deps.setup = [real = deps.setup](const pexil::shell::ShellHandle& handle) {
    auto result = real(handle);
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), read_request, nullptr);
    g_io_channel_unref(input);
    return result;
  };
  pexil::app::run_with(deps);
}
