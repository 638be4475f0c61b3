// A real web view loads a page of an embedded bundle through the shell's asset scheme: the
// module script, the page's own inline script (by its hash source), WebAssembly and JSON run
// or load under the served policy and types, while eval and an injected inline script are
// refused because the policy allows neither.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "description/description.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/gtk/asset_scheme.hpp"

namespace pexil::description {
AssetTable probe_asset_table();
}  // namespace pexil::description

namespace pexil::shell {
namespace {

struct Wait {
  GMainLoop* loop = nullptr;
  bool timed_out = false;
};

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  if (title != nullptr && title[0] == '{') {
    g_main_loop_quit(static_cast<Wait*>(data)->loop);
  }
}

gboolean on_deadline(gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  wait->timed_out = true;
  g_main_loop_quit(wait->loop);
  return G_SOURCE_REMOVE;
}

TEST(AssetSchemeInWebView, PageRunsUnderTheServedPolicyAndTypes) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto description = std::make_shared<const description::Description>(
      description::build_description(description::probe_asset_table()));

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string scheme(kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  gtk::register_asset_scheme(context, description);

  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  Wait wait;
  wait.loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &wait);
  guint deadline = g_timeout_add_seconds(60, on_deadline, &wait);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           (std::string(kAssetOrigin) + "/probe.html").c_str());
  g_main_loop_run(wait.loop);
  if (!wait.timed_out) {
    g_source_remove(deadline);
  }
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  std::string report = title != nullptr ? title : "";
  gtk_widget_destroy(window);
  g_object_unref(context);
  g_main_loop_unref(wait.loop);

  ASSERT_FALSE(wait.timed_out) << "the probe page never reported; title: " << report;
  nlohmann::json result = nlohmann::json::parse(report);
  EXPECT_EQ(result["module"], true);
  EXPECT_EQ(result["inline"], "ran");
  EXPECT_EQ(result["eval"], "EvalError");
  EXPECT_EQ(result["injected"], "blocked");
  EXPECT_EQ(result["style"], "served");
  EXPECT_EQ(result["wasm"], "object");
  EXPECT_EQ(result["json"], "application/json true");
  EXPECT_EQ(result["fallback"], "200 text/html");
}

}  // namespace
}  // namespace pexil::shell
