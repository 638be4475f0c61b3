// The baseline of the start-up benchmark: the least a GTK program needs to show the same
// embedded page in WebKitGTK. One 1200 x 800 window, one web view, and the compiled-in asset
// table served under the same custom scheme; no facilities, handlers, bridge or log.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "description/asset_table.hpp"

namespace {

// Suffixes are tried in table order and the first match wins, so "/app/main.wasm" gets
// "application/wasm"; a path with no listed suffix, or none at all, gets
// "application/octet-stream".
const char* mime_type(std::string_view path) {
  struct Entry {
    std::string_view extension;
    const char* type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".wasm", "application/wasm"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".json", "application/json"},
  };
  for (const auto& entry : kTypes) {
    if (path.ends_with(entry.extension)) {
      return entry.type;
    }
  }
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& table = *static_cast<const pexil::description::AssetTable*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto bytes = table.get(path);
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes move to the heap so that they outlive this call; the free function passed to the
  // GBytes deletes the vector once the last reference to the bytes is dropped.
  auto* body = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytes* owned = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(owned);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()),
                                   mime_type(path));
  // These unrefs drop only this function's references; the stream keeps its own reference to the
  // bytes while it is read.
  g_object_unref(stream);
  g_bytes_unref(owned);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // Static, so the address handed to the scheme handler stays valid for as long as `gtk_main`
  // runs.
  static const pexil::description::AssetTable table = pexil::description::compiled_asset_table();

  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "pexil");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "pexil");
  // Security rules and the handler are registered before the view loads, so the page's first
  // request already reaches `serve`.
  webkit_web_context_register_uri_scheme(
      context, "pexil", serve, const_cast<pexil::description::AssetTable*>(&table), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  // Closing the window leaves `gtk_main`, which ends `main`.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* web_view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), web_view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), "pexil://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
}
