#include "shell/asset_protocol.hpp"

#include <gio/gio.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "base/percent_encoding.hpp"

namespace pexil::shell {
namespace {

constexpr std::string_view kCspHeader = "Content-Security-Policy";
constexpr std::string_view kFallbackPage = "/index.html";
constexpr std::string_view kOctetStream = "application/octet-stream";

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using OwnedText = std::unique_ptr<gchar, GFreeDeleter>;

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The text after the last "." of the path's last segment; empty when it has none.
std::string_view extension_of(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// ASCII letters compared without case; `lower` is already lower case.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != lower[i]) {
      return false;
    }
  }
  return true;
}

// Types that web views check strictly (module scripts, styles, WebAssembly streaming) and
// that the system's MIME database names differently or guesses from content unreliably.
struct FixedType {
  std::string_view extension;
  std::string_view mime;
};
constexpr std::array<FixedType, 9> kFixedTypes = {{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"wasm", "application/wasm"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"svg", "image/svg+xml"},
}};

// A request path that already is a key's form (no escapes, query, fragment or NUL) needs
// no copy; the common case of a page loading its own files.
bool is_plain_path(std::string_view path) {
  if (!path.starts_with('/')) {
    return false;
  }
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#' || c == '\0') {
      return false;
    }
  }
  return true;
}

struct Found {
  const description::StoredAsset* entry = nullptr;
  std::optional<std::vector<std::uint8_t>> bytes;
};

// The file stored under `path`, if it is there and decompresses.
Found load(const description::AssetTable& table, std::string_view path) {
  Found found;
  found.entry = table.find(path);
  if (found.entry != nullptr) {
    found.bytes = description::decompress_stream(found.entry->stored, found.entry->size);
  }
  return found;
}

// The fallback order: the path, path + ".html", path + "/index.html", then the main page.
// A stream that fails to decompress counts as a missing file, so the next path is tried.
Found resolve(const description::AssetTable& table, std::string_view key) {
  if (Found f = load(table, key); f.bytes) {
    return f;
  }
  std::string candidate(key);
  candidate += ".html";
  if (Found f = load(table, candidate); f.bytes) {
    return f;
  }
  candidate.assign(key);
  if (ends_with(candidate, "/")) {
    candidate.pop_back();
  }
  candidate += "/index.html";
  if (Found f = load(table, candidate); f.bytes) {
    return f;
  }
  return load(table, kFallbackPage);
}

}  // namespace

std::optional<std::string> request_key(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  std::optional<std::string> key = percent_decode_strict(path);
  if (!key || key->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  if (!path.starts_with('/')) {
    key->insert(0, 1, '/');
  }
  return key;
}

std::string asset_mime_type(std::string_view path, std::span<const std::uint8_t> content) {
  const std::string_view ext = extension_of(path);
  for (const FixedType& fixed : kFixedTypes) {
    if (equals_lower(ext, fixed.extension)) {
      return std::string(fixed.mime);
    }
  }
  const std::string name(path.substr(path.rfind('/') + 1));
  gboolean uncertain = FALSE;
  OwnedText type(g_content_type_guess(name.c_str(), content.data(), content.size(), &uncertain));
  if (!type) {
    return std::string(kOctetStream);
  }
  OwnedText mime(g_content_type_get_mime_type(type.get()));
  if (!mime) {
    return std::string(kOctetStream);
  }
  return mime.get();
}

AssetResponse serve_asset(const description::Description& description,
                          std::string_view request_path) {
  AssetResponse response;
  response.mime_type = "text/plain";
  std::optional<std::string> decoded;
  std::string_view key = request_path;
  if (!is_plain_path(request_path)) {
    decoded = request_key(request_path);
    if (!decoded) {
      return response;
    }
    key = *decoded;
  }
  const description::AssetTable& table = description.assets;
  Found found = resolve(table, key);
  if (!found.bytes) {
    return response;
  }
  const description::StoredAsset* entry = found.entry;
  std::vector<std::uint8_t>& bytes = *found.bytes;
  response.status = 200;
  response.served_path = entry->path;
  response.mime_type = asset_mime_type(entry->path, bytes);
  if (ends_with(entry->path, ".html")) {
    std::vector<std::string> hashes;
    if (description.config.security.shell_policy_additions) {
      hashes = table.csp_hashes(entry->path);
    }
    response.headers.emplace_back(kCspHeader,
                                  page_policy(description.config.content_security_policy, hashes));
  }
  response.body = std::move(bytes);
  return response;
}

}  // namespace pexil::shell
