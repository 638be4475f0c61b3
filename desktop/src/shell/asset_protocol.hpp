#pragma once
// The asset scheme: how the shell answers a page request for pexil://localhost/<path> from
// the compiled-in asset table. No GTK here; the GTK backend's scheme handler turns the
// response into a web-view response.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "description/description.hpp"
#include "description/page_policy.hpp"

namespace pexil::shell {

// The asset scheme and the origins under which pages are served; the command scheme that
// pages post invocations to.
inline constexpr std::string_view kAssetScheme = "pexil";
inline constexpr std::string_view kAssetOrigin = "pexil://localhost";
inline constexpr std::string_view kAssetHttpOrigin = "http://pexil.localhost";
inline constexpr std::string_view kAssetHttpsOrigin = "https://pexil.localhost";
inline constexpr std::string_view kCommandScheme = "ipc";
inline constexpr std::string_view kCommandOrigin = "ipc://localhost";
inline constexpr std::string_view kCommandHttpOrigin = "http://ipc.localhost";

struct AssetResponse {
  int status = 404;       // 200 or 404
  std::string mime_type;  // the Content-Type, without parameters
  std::vector<std::uint8_t> body;
  // Headers besides Content-Type: "Content-Security-Policy" on pages only.
  std::vector<std::pair<std::string, std::string>> headers;
  // The table key that answered, borrowed from the table; empty for a 404.
  std::string_view served_path;
};

// Answers a request path (the URL's path as the web view gives it, percent-escapes and
// all). A query or fragment is ignored. The lookup tries the path, path + ".html",
// path + "/index.html", then "/index.html"; a malformed path (a bad escape or a NUL) is a
// 404. Nothing outside the table is ever read, and the decompressed bytes are not kept.
AssetResponse serve_asset(const description::Description& description,
                          std::string_view request_path);

// The table key a request path names: query and fragment cut, percent-escapes decoded, a
// leading "/" ensured. Nothing for a malformed escape or an encoded or literal NUL.
std::optional<std::string> request_key(std::string_view request_path);

// The response's MIME type, from the path's extension for the kinds web views check
// strictly (scripts, styles, pages, WebAssembly, JSON, SVG) and from the content and path
// otherwise; "application/octet-stream" when nothing fits.
std::string asset_mime_type(std::string_view path, std::span<const std::uint8_t> content);

// The Content-Security-Policy header of a page (description/page_policy.hpp).
using description::page_policy;

}  // namespace pexil::shell
