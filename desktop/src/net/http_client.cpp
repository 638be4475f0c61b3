/*
 * perform runs one blocking HTTP request on a libcurl easy handle and follows redirects itself,
 * one hop at a time, instead of letting libcurl do it. Before each hop it resets a Transfer, which
 * the header and body callbacks fill through libcurl's user pointer: on_header collects lowercased
 * headers, and on_body enforces the byte bound and either collects the body or streams it to
 * on_chunk. After each hop perform checks, in order, a callback failure, a caller abort and
 * libcurl's code. It then asks redirect_refusal whether the Location may be followed and whether
 * the method drops to GET. One deadline covers all hops and is recomputed into each hop's libcurl
 * time-out.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pexil::net {
namespace {

// The request's whole time-out is kept on real time: libcurl enforces it on real sockets.
using SteadyClock = std::chrono::steady_clock;

// libcurl's global initialisation runs only once, however many threads call perform first, and
// perform calls this before it creates any easy handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr free libcurl's handle, header list and parsed address on every
// return path of perform and origin_of.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// This is the state of one perform call that libcurl hands back to on_header and on_body through
// HEADERDATA and WRITEDATA; perform resets response and body_bytes before each hop, so a
// redirect's headers and count do not carry into the next hop.
struct Transfer {
  // This points at the caller's request for the whole of perform; the callbacks read
  // most_body_bytes and on_chunk through it.
  const HttpRequest* request = nullptr;
  // The handle the transfer runs on, so on_body can read the status code while the body arrives.
  CURL* curl = nullptr;
  HttpResponse response;
  std::uint64_t body_bytes = 0;  // of the final response, taken so far
  // Set when on_chunk returned false, so perform reports an abort rather than libcurl's write
  // error.
  bool aborted_by_caller = false;
  // Why a callback ended the transfer: a body over the bound, or what a callback threw.
  std::optional<std::string> failure;
};

// Runs a callback's work; an exception must not unwind through libcurl's C frames, so it is
// kept as the transfer's failure and the transfer is ended (by a count libcurl does not
// expect).
template <typename Work>
size_t guarded(Transfer* transfer, Work work) {
  try {
    return work();
  } catch (const std::exception& error) {
    transfer->failure = std::string("the response could not be taken: ") + error.what();
  } catch (...) {
    transfer->failure = "the response could not be taken";
  }
  // Returning 0 instead of the count libcurl passed makes libcurl stop with a write error; perform
  // looks at failure before libcurl's code, so the caller sees the text kept here.
  return 0;
}

// Strips spaces, tabs, CR and LF at both ends, so "  text/html\r\n" gives "text/html"; an
// all-blank text returns empty before find_last_not_of is reached.
std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) {
    return {};
  }
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// Only these five codes are followed; 300, 304, 305 and any other answer come back to the caller
// as they are.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Sizes are compared first; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Scheme, host and port of an absolute address (the port filled in from the scheme when
// the address names none); nullopt when it does not parse.
std::optional<std::array<std::string, 3>> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::array<std::string, 3> origin;
  const CURLUPart parts[] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
  for (std::size_t i = 0; i < origin.size(); ++i) {
    char* part = nullptr;
    if (curl_url_get(handle.get(), parts[i], &part, CURLU_DEFAULT_PORT) != CURLUE_OK) {
      return std::nullopt;
    }
    origin[i] = part;
    curl_free(part);
  }
  return origin;
}

// An address that did not parse counts as not https.
bool is_https(const std::optional<std::array<std::string, 3>>& origin) {
  return origin && equal_ignoring_case((*origin)[0], "https");
}

// Why a redirect from `from` to `to` must not be followed, or nothing when it may be. Once on
// https a request stays there, and a body is sent again only to the origin it was meant for.
std::optional<std::string> redirect_refusal(const std::string& from, const std::string& to,
                                            bool resends_body) {
  const auto a = origin_of(from);
  const auto b = origin_of(to);
  // An unparsable address on either side is refused with the same text as leaving https; https to
  // http is refused, while http to http and http to https pass this test.
  if (!a || !b || (is_https(a) && !is_https(b))) {
    return std::string(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)) +
           ": refused to follow the redirect to " + to + ", which leaves https";
  }
  if (resends_body && !(is_https(a) && is_https(b) && equal_ignoring_case((*a)[1], (*b)[1]) &&
                        (*a)[2] == (*b)[2])) {
    return "refused to follow the redirect to " + to +
           ", which would send the request body outside its https origin";
  }
  return std::nullopt;
}

// Gives the text of the libcurl code, followed by ": " and detail when detail is non-null and
// non-empty.
std::string curl_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    text += ": ";
    text += detail;
  }
  return text;
}

// libcurl itself bounds the size of each header line and of all headers of a response.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  return guarded(transfer, [&] {
    // libcurl passes one header line per call, status line and closing blank line included; the
    // blank line and other lines without a colon add nothing, and returning the full count tells
    // libcurl the line was taken.
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new response (after a 100 Continue) starts a new header set.
      transfer->response.headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Names are lowercased so HttpResponse::header finds them by a lowercase key; the value is
      // trimmed, and a later line with the same name overwrites the earlier one.
      std::string name(line.substr(0, colon));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      transfer->response.headers[name] = trim(line.substr(colon + 1));
    }
    return size * count;
  });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  return guarded(transfer, [&]() -> size_t {
    const size_t length = size * count;
    // The status is read here because headers come before the body, so it is already known; this
    // also sets status before on_chunk sees the response.
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &transfer->response.status);
    // A redirect status without a Location counts as a final answer, so its body is counted and
    // taken.
    if (is_redirect(transfer->response.status) && transfer->response.header("location")) {
      // The body of a redirect is read past, as a browser does; nobody sees it.
      return length;
    }
    // What was taken never exceeds the bound, so the difference does not wrap.
    const std::uint64_t most = transfer->request->most_body_bytes;
    // With a bound of 1000 and 900 bytes taken, a 200-byte piece exceeds the 100 left and fails;
    // with a bound of 0, the first non-empty piece fails.
    if (length > most - transfer->body_bytes) {
      const std::string detail =
          "the response body is longer than " + std::to_string(most) + " bytes";
      transfer->failure = curl_text(CURLE_FILESIZE_EXCEEDED, detail.c_str());
      return 0;
    }
    // Counted before on_chunk is called, so streamed bytes count against the bound just as
    // collected ones do.
    transfer->body_bytes += length;
    if (transfer->request->on_chunk) {
      if (!transfer->request->on_chunk(transfer->response, {data, length})) {
        transfer->aborted_by_caller = true;
        return 0;
      }
    } else {
      transfer->response.body.append(data, length);
    }
    return length;
  });
}

// GET sends no body, POST always sends request.body with an explicit size, and any other method is
// sent by name, with a body only when one is given; POSTFIELDS is not copied by libcurl, so
// request.body must stay unchanged until perform returns.
void set_body(CURL* c, const HttpRequest& request) {
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    }
  }
}

}  // namespace

// Expects an already lowercased name and returns a copy of the value, or nullopt when the response
// had no such header.
std::optional<std::string> HttpResponse::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) {
    return std::nullopt;
  }
  return it->second;
}

Result<HttpResponse> perform(const HttpRequest& request) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    return fail("failed to initialise the HTTP client");
  }
  Transfer transfer;
  transfer.request = &request;
  transfer.curl = curl.get();
  // libcurl writes a detail text here when a transfer fails; the buffer has to outlive every
  // curl_easy_perform of this call.
  char error_buffer[CURL_ERROR_SIZE] = {};
  // One deadline covers the whole chain of hops; without a timeout it is time_point::max and is
  // never consulted.
  const SteadyClock::time_point deadline =
      request.timeout ? SteadyClock::now() + *request.timeout : SteadyClock::time_point::max();

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  // NOSIGNAL keeps libcurl from using signals for its time-outs, which a program with several
  // threads needs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed here, hop by hop, so that each hop is judged before it is made.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // VERIFYPEER 1 checks the certificate chain and VERIFYHOST 2 checks that the certificate names
  // the host.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // No Accept-Encoding is sent (CURLOPT_ACCEPT_ENCODING stays unset), and a Content-Encoding
  // that a server sends anyway is not undone: the caller counts and verifies what was sent.
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (!request.user_agent.empty()) {
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  }
  curl_blob ca_blob{};
  if (!request.ca_pem.empty()) {
    // NOCOPY makes libcurl read the PEM from request.ca_pem in place, so it must stay untouched
    // during perform; clearing CAPATH stops a certificate directory from adding roots beside the
    // given ones.
    ca_blob.data = const_cast<char*>(request.ca_pem.data());
    ca_blob.len = request.ca_pem.size();
    ca_blob.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca_blob);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  set_body(c, request);
  // The list grows by one line per pair and must live until the last hop is done, because libcurl
  // keeps only its pointer.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  if (headers) {
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  }

  // Limits libcurl to http and https for every address it is given, redirect targets included.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");

  std::string url = request.url;
  // Any method other than GET counts as sending a body, even with an empty request.body, so such a
  // request is still held to the 307/308 origin rule.
  bool sends_body = request.method != "GET";
  for (int redirects = 0;; ++redirects) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Each hop gets only the time left: with a 30 s timeout and a first hop that took 12 s, the
    // second hop gets about 18000 ms, and with nothing left the request fails before the hop
    // starts.
    if (request.timeout) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) {
        return fail(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
      }
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    // Cleared on each hop so an earlier hop's failure text never shows, and the response and byte
    // count start empty.
    error_buffer[0] = '\0';
    transfer.response = HttpResponse();
    transfer.body_bytes = 0;
    const CURLcode code = curl_easy_perform(c);
    // A callback's own failure is checked before libcurl's code, because the 0 it returned makes
    // libcurl report a generic write error.
    if (transfer.failure) {
      return fail(std::move(*transfer.failure));
    }
    if (transfer.aborted_by_caller) {
      return fail("the transfer was aborted");
    }
    if (code != CURLE_OK) {
      return fail(curl_text(code, error_buffer));
    }
    // The status is read again here because a response without a body never reaches on_body.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    char* location = nullptr;
    // REDIRECT_URL holds the Location resolved against the current address even though
    // FOLLOWLOCATION is off; it stays null when the response had none.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect(transfer.response.status) || location == nullptr) {
      return std::move(transfer.response);
    }
    // redirects counts the hops already followed, so once 10 have been followed, the 11th redirect
    // answer fails.
    if (redirects == kMaxRedirects) {
      const std::string detail =
          "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed";
      return fail(curl_text(CURLE_TOO_MANY_REDIRECTS, detail.c_str()));
    }
    std::string next = location;
    const long status = transfer.response.status;
    // Only 307 and 308 keep the method and body; 301, 302 and 303 switch to GET below.
    const bool resends_body = sends_body && (status == 307 || status == 308);
    if (auto refusal = redirect_refusal(url, next, resends_body)) {
      return fail(std::move(*refusal));
    }
    // Clearing CUSTOMREQUEST and setting HTTPGET makes the next hop a plain GET with no body, and
    // sends_body stays false for every later hop.
    if (sends_body && !resends_body) {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      sends_body = false;
    }
    url = std::move(next);
  }
}

// Any code not listed here, such as 306 or 419, gives an empty view.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

}  // namespace pexil::net
