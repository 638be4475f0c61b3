#include "shell/gtk/ipc_scheme.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/thread.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/ipc_request.hpp"
#include "shell/gtk/main_context.hpp"

namespace pexil::shell::gtk {
namespace {

constexpr gsize kReadChunk = 64 * 1024;

// A scheme request waiting for its answer. Its last reference may go on any thread (the
// responder lives in whatever task runs the command), but WebKit objects are released only
// on the main thread.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* request) : request_(request) {
    g_object_ref(request_);
  }
  ~PendingRequest() {
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    if (on_main_thread()) {
      g_object_unref(request);
    } else {
      queue_on_main([request] { g_object_unref(request); });
    }
  }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  WebKitURISchemeRequest* request() const { return request_; }
  // True only for the first caller: a request is answered once.
  bool claim() { return !answered_.exchange(true); }

 private:
  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

// Main thread. Finishes the request with the status and body.
void finish(WebKitURISchemeRequest* request, int status, std::string body, bool json) {
  gsize length = body.size();
  GBytesPtr bytes(g_bytes_new(body.data(), length));
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(
      response.get(), json ? "application/json" : "text/plain; charset=utf-8");
  // The scheme is CORS-enabled and every page reaches it cross-origin; who may invoke is
  // decided by the origin check, not by hiding answers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void refuse(WebKitURISchemeRequest* request, const Refusal& refusal) {
  finish(request, refusal.status, refusal.text, /*json=*/false);
}

Responder make_responder(std::shared_ptr<PendingRequest> pending) {
  return [pending = std::move(pending)](Result<Reply> result) {
    if (!pending->claim()) {
      return;
    }
    // The answer is written out on the calling thread, so a large result costs the main
    // loop nothing but handing over the text.
    int status = result ? 200 : 400;
    std::string body = result ? result->text() : result.error();
    invoke_on_main([pending, status, body = std::move(body)]() mutable {
      finish(pending->request(), status, std::move(body), status == 200);
    });
  };
}

// Reads the body without blocking the main loop (the stream may be backed by a blob or a
// file), a chunk at a time, abandoned past the bound.
struct BodyRead {
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> stream;
  std::string command;
  std::string body;
  std::shared_ptr<InvocationSink> sink;
};

void deliver(std::unique_ptr<BodyRead> read) {
  WebKitURISchemeRequest* request = read->request.get();
  Result<nlohmann::json> args = parse_invocation_body(read->command, read->body);
  WebKitWebView* web_view = webkit_uri_scheme_request_get_web_view(request);
  const gchar* address = web_view ? webkit_web_view_get_uri(web_view) : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  IncomingInvocation incoming;
  incoming.web_view = web_view;
  incoming.command = std::move(read->command);
  if (args) {
    incoming.args = std::move(args).value();
  } else {
    incoming.unreadable_args = args.error();
  }
  incoming.origin =
      request_origin(address ? address : "",
                     origin_header ? std::optional<std::string_view>(origin_header) : std::nullopt);
  incoming.respond = make_responder(std::make_shared<PendingRequest>(request));
  (*read->sink)(std::move(incoming));
}

void read_next(std::unique_ptr<BodyRead> read);

void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* raw_error = nullptr;
  GBytesPtr chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw_error));
  GErrorPtr error(raw_error);
  if (error) {
    return refuse(read->request.get(),
                  {400, "invocation of " + read->command +
                            " refused: its arguments could not be read: " + error->message});
  }
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
  if (size == 0) {
    return deliver(std::move(read));
  }
  if (read->body.size() + size > kMaxInvocationBody) {
    return refuse(read->request.get(), body_too_large(read->command));
  }
  read->body.append(bytes, size);
  read_next(std::move(read));
}

void read_next(std::unique_ptr<BodyRead> read) {
  GInputStream* stream = read->stream.get();
  g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr, on_chunk,
                                  read.release());
}

// WebKit's body stream is pollable: what is already there is read at once, without a trip
// through the loop per chunk; only a body that is not all there yet is read asynchronously.
void read_body(std::unique_ptr<BodyRead> read) {
  GInputStream* stream = read->stream.get();
  if (!G_IS_POLLABLE_INPUT_STREAM(stream) ||
      !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))) {
    return read_next(std::move(read));
  }
  char buffer[16 * 1024];
  for (;;) {
    GError* raw_error = nullptr;
    gssize size = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream), buffer,
                                                           sizeof buffer, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (size == 0) {
      return deliver(std::move(read));
    }
    if (size > 0) {
      if (read->body.size() + static_cast<std::size_t>(size) > kMaxInvocationBody) {
        return refuse(read->request.get(), body_too_large(read->command));
      }
      read->body.append(buffer, static_cast<std::size_t>(size));
      continue;
    }
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      return read_next(std::move(read));
    }
    return refuse(read->request.get(),
                  {400, "invocation of " + read->command +
                            " refused: its arguments could not be read: " + error->message});
  }
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* sink = static_cast<std::shared_ptr<InvocationSink>*>(data);
  std::string command = command_from_path(webkit_uri_scheme_request_get_path(request));
  std::string_view method = webkit_uri_scheme_request_get_http_method(request);
  if (method == "OPTIONS") {
    return finish(request, 204, "", /*json=*/false);
  }
  if (method != "POST") {
    return refuse(request, {405, "invocation of " + command + " refused: commands are POSTed"});
  }
  auto read = std::make_unique<BodyRead>();
  read->request = retain(request);
  read->command = std::move(command);
  read->sink = *sink;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    read->stream = adopt(stream);
    return read_body(std::move(read));
  }
  deliver(std::move(read));
}

void free_sink(gpointer data) {
  delete static_cast<std::shared_ptr<InvocationSink>*>(data);
}

}  // namespace

void register_ipc_scheme(WebKitWebContext* context, InvocationSink sink) {
  webkit_web_context_register_uri_scheme(
      context, std::string(kCommandScheme).c_str(), on_request,
      new std::shared_ptr<InvocationSink>(std::make_shared<InvocationSink>(std::move(sink))),
      free_sink);
}

}  // namespace pexil::shell::gtk
