/*
 * Answers WebKit's requests for the asset scheme from serve_asset. register_asset_scheme gives
 * WebKit a heap copy of the shared description as the handler's data, and free_description deletes
 * it when WebKit drops that data. For each request, on_request builds a response from a memory
 * stream over the asset's body and sets the status, the content type and the extra headers.
 */
#include "shell/gtk/asset_scheme.hpp"

#include <string>

#include "shell/asset_protocol.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace pexil::shell::gtk {
namespace {

using SharedDescription = std::shared_ptr<const description::Description>;

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  // `data` is the SharedDescription allocated in register_asset_scheme; it keeps the description
  // alive as long as WebKit holds the handler.
  const auto& description = *static_cast<SharedDescription*>(data);
  AssetResponse asset = serve_asset(*description, webkit_uri_scheme_request_get_path(request));

  // The body moves into the GBytes, which frees it once WebKit has read the stream.
  auto* body = new std::vector<std::uint8_t>(std::move(asset.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, body));
  // The declared length is the body's size, so an empty body is declared as 0 bytes.
  gsize length = g_bytes_get_size(bytes.get());
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.get(), asset.status, nullptr);
  if (!asset.mime_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), asset.mime_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // Content-Type is replaced after the extra headers are appended, so the MIME type from
  // serve_asset overrides any Content-Type in asset.headers.
  if (!asset.mime_type.empty()) {
    soup_message_headers_replace(headers, "Content-Type", asset.mime_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void free_description(gpointer data) {
  delete static_cast<SharedDescription*>(data);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, SharedDescription description) {
  // kAssetScheme is copied because a string_view need not end in the NUL that the C call expects.
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), on_request,
                                         new SharedDescription(std::move(description)),
                                         free_description);
}

}  // namespace pexil::shell::gtk
