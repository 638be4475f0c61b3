#pragma once
// A small blocking HTTP client over libcurl, shared by the update client and the device
// link. TLS is always verified; the caller chooses between the system trust store and a
// set of root certificates it brings itself. Proxies follow the system's settings (the
// standard proxy environment variables).
//
// The body is handed over exactly as the server sent it: no Accept-Encoding is asked for
// and no Content-Encoding is undone, so signed bytes stay the signed bytes.
//
// Redirects (301, 302, 303, 307, 308) are followed up to kMaxRedirects times. Once a hop
// was made over https, every later one must be too; an address that starts on plain http
// may move to http or https. 301, 302 and 303 continue as a GET without body; a 307 or 308
// that would send a request body again is followed only within the same https origin
// (scheme, host, port), so a body never reaches another host or plain http.
//
// A server may send anything: every request names the most body bytes it takes, and a larger
// body ends the request with CURLE_FILESIZE_EXCEEDED's text. Whatever a callback throws while
// the response arrives (std::bad_alloc included) ends the request as a failure too, so the
// caller always gets an answer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace pexil::net {

inline constexpr int kMaxRedirects = 10;

struct HttpResponse {
  long status = 0;
  // Header names in lower case; a repeated header keeps its last value.
  std::map<std::string, std::string> headers;
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bounds the whole request, from connecting to the last byte of the last redirect's
  // answer; none when empty.
  std::optional<std::chrono::seconds> timeout;
  std::string user_agent;  // empty: no User-Agent header
  // PEM root certificates to trust instead of the system store; empty: the system store.
  std::string ca_pem;
  // The most bytes of the final response's body that are taken (collected, or handed to
  // `on_chunk`); a longer body fails the request before its excess is held. Each caller names
  // its own bound, and a request that names none takes no body at all. The bodies of redirects
  // are read past and held by nobody.
  std::uint64_t most_body_bytes = 0;
  // When set, every body chunk of the final response goes here as it arrives (its status and
  // headers are already known then) and the body is not collected. Returning false aborts.
  std::function<bool(const HttpResponse& head, std::span<const char> chunk)> on_chunk;
};

Result<HttpResponse> perform(const HttpRequest& request);

// The standard reason phrase of a status ("Not Found"), or empty when it has none.
std::string_view reason_phrase(long status);

}  // namespace pexil::net
