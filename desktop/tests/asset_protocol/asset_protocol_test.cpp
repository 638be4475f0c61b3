// The asset scheme: fallbacks, MIME types, the page policy header and hostile paths, over
// a fixture bundle embedded by the real build step and over the program's own table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <random>

#include "description/description.hpp"
#include "shell/asset_protocol.hpp"

namespace pexil::description {
// Declared here so the tests can build a description from the fixture bundle and also take a table
// apart in the corruption test.
AssetTable fixture_asset_table();
}  // namespace pexil::description

namespace pexil::shell {
namespace {

using description::AssetTable;
using description::Description;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Reads the file as raw bytes; a missing file gives an empty vector, so a comparison fails instead
// of throwing.
std::vector<std::uint8_t> fixture_file(const std::string& relative) {
  std::ifstream in(std::string(PEXIL_FIXTURE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a CSP hash source the way the table's hashes are compared: SHA-256 of the text, standard
// padded base64, wrapped as 'sha256-…'; the buffer size from the sodium macro includes the
// terminating NUL.
std::string sha256_source(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// A function-local static builds the description once per test binary and shares it between tests;
// a test that needs to change it copies it first.
const Description& fixture() {
  static const Description d = description::build_description(description::fixture_asset_table());
  return d;
}

const Description& program() {
  static const Description d = description::build_description(description::compiled_asset_table());
  return d;
}

// Returns the first header whose name matches exactly, with case, or an empty string when there is
// none.
std::string header(const AssetResponse& r, std::string_view name) {
  for (const auto& [key, value] : r.headers) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

// Splits the policy at "; " and returns the whole directive whose name equals name; a name must be
// followed by a space or stand alone, so "script-src" does not match "script-src-elem 'none'".
// Example: in "default-src 'self'; script-src 'self'", the first piece fails, start moves to 20,
// and "script-src 'self'" is returned.
std::string directive(const std::string& policy, std::string_view name) {
  std::size_t start = 0;
  while (start < policy.size()) {
    std::size_t end = policy.find("; ", start);
    // When no separator is left, substr with npos takes the rest of the policy.
    std::string d = policy.substr(start, end == std::string::npos ? end : end - start);
    if (d.starts_with(std::string(name) + " ") || d == name) {
      return d;
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 2;
  }
  return {};
}

TEST(AssetProtocol, ServesAFileWithItsBytesAndNoPolicyHeader) {
  AssetResponse r = serve_asset(fixture(), "/assets/app-AbCd1234.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.served_path, "/assets/app-AbCd1234.js");
  EXPECT_EQ(r.mime_type, "text/javascript");
  EXPECT_EQ(r.body, fixture_file("assets/app-AbCd1234.js"));
  // Only pages get a policy header; any other file is sent with no headers at all.
  EXPECT_THAT(r.headers, IsEmpty());
}

TEST(AssetProtocol, MimeTypesFromPathAndContent) {
  struct Case {
    const char* path;
    const char* mime;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app-AbCd1234.js", "text/javascript"},
      {"/assets/tiny.mjs", "text/javascript"},
      {"/assets/style-XyZ.css", "text/css"},
      {"/assets/core.wasm", "application/wasm"},
      {"/assets/manifest.json", "application/json"},
      {"/assets/dot.svg", "image/svg+xml"},
      {"/assets/icon.png", "image/png"},
      {"/with space.txt", "text/plain"},
  };
  for (const Case& c : cases) {
    AssetResponse r = serve_asset(fixture(), c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.served_path, c.path);
    EXPECT_EQ(r.mime_type, c.mime) << c.path;
  }
}

TEST(AssetProtocol, ContentDecidesWhereThePathSaysNothing) {
  std::vector<std::uint8_t> png = fixture_file("assets/icon.png");
  // With no extension the type comes from the content: PNG bytes are recognised, 64 zero bytes
  // fall to application/octet-stream, and "/UPPER.JS" shows the extension is matched without
  // regard to case.
  EXPECT_EQ(asset_mime_type("/no-extension", png), "image/png");
  const std::uint8_t zeros[64] = {};
  EXPECT_EQ(asset_mime_type("/blob", zeros), "application/octet-stream");
  EXPECT_EQ(asset_mime_type("/UPPER.JS", {}), "text/javascript");
  // The kinds of the client's fonts, models and images, from the system's MIME database.
  struct Case {
    const char* path;
    const char* mime;
  };
  for (const Case& c :
       {Case{"/fonts/g/inter-0.woff2", "font/woff2"}, Case{"/fonts/press-start-2p.ttf", "font/ttf"},
        Case{"/room0/models/chair.glb", "model/gltf-binary"},
        Case{"/landing/desktop.webp", "image/webp"},
        Case{"/favicon.ico", "image/vnd.microsoft.icon"}}) {
    EXPECT_EQ(asset_mime_type(c.path, {}), c.mime) << c.path;
  }
}

TEST(AssetProtocol, PagesCarryTheConfiguredPolicyWithTheirHashSources) {
  AssetResponse r = serve_asset(fixture(), "/index.html");
  ASSERT_EQ(r.status, 200);
  const std::string hash = sha256_source("export const greeting = \"hello\";\n");
  // Two script files with the same bytes give the same source twice; ".mjs" is no ".js".
  EXPECT_THAT(r.headers, ElementsAre(Pair("Content-Security-Policy",
                                          page_policy(fixture().config.content_security_policy,
                                                      std::vector<std::string>{hash, hash}))));
  const std::string policy = header(r, "Content-Security-Policy");
  // The test expects csp_hashes of a path with no inline scripts, here "/x", to be the two global
  // sources, which must end the directive after the configured sources.
  EXPECT_EQ(directive(policy, "script-src"), "script-src 'self' 'wasm-unsafe-eval' " +
                                                 fixture().assets.csp_hashes("/x")[0] + " " +
                                                 fixture().assets.csp_hashes("/x")[1]);
  // style-src receives no hash sources and stays as configured.
  EXPECT_EQ(directive(policy, "style-src"), "style-src 'self' 'unsafe-inline'");
}

TEST(AssetProtocol, InlineScriptHashesOfAPageFollowTheGlobalList) {
  std::vector<std::string> hashes = fixture().assets.csp_hashes("/inline.html");
  std::vector<std::string> global = fixture().assets.csp_hashes("/index.html");
  ASSERT_EQ(global.size(), 2u);
  ASSERT_EQ(hashes.size(), 4u);
  // A page's list begins with the global list, in order, and then adds the page's own inline
  // scripts in order, which end its served script-src.
  EXPECT_TRUE(std::equal(global.begin(), global.end(), hashes.begin()));
  EXPECT_EQ(hashes[2], sha256_source("window.answer = 42;"));
  EXPECT_EQ(hashes[3], sha256_source("import \"/assets/app-AbCd1234.js\";"));
  AssetResponse r = serve_asset(fixture(), "/inline.html");
  EXPECT_TRUE(directive(header(r, "Content-Security-Policy"), "script-src")
                  .ends_with(hashes[2] + " " + hashes[3]));
}

TEST(AssetProtocol, FallbackOrder) {
  struct Case {
    const char* request;
    const char* served;
  };
  // An exact key wins, "/about" finds "/about.html", a folder finds its index.html with or without
  // a trailing slash, a missing leading slash is added, and anything else, even a script path,
  // falls back to "/index.html".
  const Case cases[] = {
      {"/about.html", "/about.html"},
      {"/about", "/about.html"},
      {"/sub", "/sub/index.html"},
      {"/sub/", "/sub/index.html"},
      {"/sub/index.html", "/sub/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/missing", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"about", "/about.html"},
  };
  for (const Case& c : cases) {
    AssetResponse r = serve_asset(fixture(), c.request);
    EXPECT_EQ(r.status, 200) << c.request;
    EXPECT_EQ(r.served_path, c.served) << c.request;
  }
}

TEST(AssetProtocol, HostilePathsStayInsideTheTable) {
  struct Case {
    std::string request;
    int status;
    const char* served;
  };
  // Each hostile request either lands on a key of the table or is refused with 404: escapes are
  // decoded once, query and fragment are cut, and a malformed escape, a decoded NUL or a raw NUL
  // is refused; a 1 MiB name only falls back.
  const Case cases[] = {
      {"/Index.html", 200, "/index.html"},  // no case folding: the fallback page answers
      {"/../index.html", 200, "/index.html"},
      {"/../../../../etc/passwd", 200, "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", 200, "/index.html"},
      {"/assets/..%2f..%2fetc%2fpasswd", 200, "/index.html"},
      {"/with%20space.txt", 200, "/with space.txt"},
      {"/%61bout", 200, "/about.html"},
      {"/assets/app-AbCd1234.js?v=1", 200, "/assets/app-AbCd1234.js"},
      {"/assets/app-AbCd1234.js#top", 200, "/assets/app-AbCd1234.js"},
      {"/about?x=/etc/passwd#y", 200, "/about.html"},
      {"/%zz", 404, ""},
      {"/%", 404, ""},
      {"/%4", 404, ""},
      {"/a%00b", 404, ""},
      {std::string("/index.html\0.js", 15), 404, ""},
      {"/" + std::string(1 << 20, 'a'), 200, "/index.html"},
      {std::string(4096, '%'), 404, ""},
  };
  for (const Case& c : cases) {
    AssetResponse r = serve_asset(fixture(), c.request);
    EXPECT_EQ(r.status, c.status) << c.request.substr(0, 64);
    EXPECT_EQ(r.served_path, c.served) << c.request.substr(0, 64);
    // A refusal must carry neither body nor headers.
    if (c.status == 404) {
      EXPECT_THAT(r.body, IsEmpty());
      EXPECT_THAT(r.headers, IsEmpty());
    }
  }
}

// Random paths over the characters that matter to the parser: every answer is a 404 with
// nothing, or the exact bytes of a key of the table.
TEST(AssetProtocol, RandomPathsAnswerOnlyWithTableFiles) {
  // The alphabet favours what the parser reacts to: '%' with hex digits, '?', '#', '.', '/', a NUL
  // and two non-ASCII bytes; the fixed seed 101 makes the 3000 paths, each 0 to 23 bytes long, the
  // same on every run.
  const std::string alphabet = std::string("/%.?#aAbx0F2e") + '\0' + "\xff\xc3";
  std::mt19937 rng(101);
  for (int round = 0; round < 3000; ++round) {
    std::string path;
    const int length = static_cast<int>(rng() % 24);
    for (int i = 0; i < length; ++i) {
      path += alphabet[rng() % alphabet.size()];
    }
    AssetResponse r = serve_asset(fixture(), path);
    if (r.status == 404) {
      EXPECT_TRUE(r.body.empty());
      EXPECT_TRUE(r.served_path.empty());
      continue;
    }
    ASSERT_EQ(r.status, 200);
    const description::StoredAsset* entry = fixture().assets.find(r.served_path);
    ASSERT_NE(entry, nullptr) << r.served_path;
    // The served path must point at the entry's own key storage, not at a copy taken from the
    // request.
    EXPECT_EQ(r.served_path.data(), entry->path.data());
    EXPECT_EQ(std::optional(r.body), fixture().assets.get(r.served_path));
  }
}

TEST(AssetProtocol, RequestKeyDecodesEscapesOnce) {
  // Decoding happens in one pass, so "%2520" becomes "%20" and not a space, and an escaped slash
  // becomes a real one.
  EXPECT_EQ(request_key("/a%2520b"), "/a%20b");
  EXPECT_EQ(request_key("/A%2Fb"), "/A/b");
  EXPECT_EQ(request_key("x"), "/x");
  // The leading slash is added before decoding, which is why "%2Fx" becomes "//x".
  EXPECT_EQ(request_key("%2Fx"), "//x");  // the slash is added for the path as it came
  EXPECT_EQ(request_key("?only-query"), "/");
  EXPECT_EQ(request_key("/%E2%9C%93"), "/\xE2\x9C\x93");
  EXPECT_EQ(request_key("/%0"), std::nullopt);
  EXPECT_EQ(request_key("/%00"), std::nullopt);
  EXPECT_EQ(request_key(std::string_view("/a\0b", 4)), std::nullopt);
  EXPECT_EQ(request_key("/a%zzb"), std::nullopt);
  // The query is cut before decoding, so a bad escape after '?' is ignored ("/a?b%zz" gives "/a")
  // while one before it fails the whole key.
  EXPECT_EQ(request_key("/a%zz?b%"), std::nullopt);
  EXPECT_EQ(request_key("/a?b%zz"), "/a");
}

TEST(AssetProtocol, PolicyBuilderAddsSelfAndAMissingDirective) {
  const std::vector<std::string> h = {"'sha256-A'", "'sha256-B'"};
  // A script-src that lacks 'self' gets it appended after its own sources, followed by the hashes.
  EXPECT_EQ(page_policy("default-src 'self'; script-src 'wasm-unsafe-eval'", h),
            "default-src 'self'; script-src 'wasm-unsafe-eval' 'self' 'sha256-A' 'sha256-B'");
  // When there is no script-src, one is added as "script-src 'self'" plus the hashes.
  EXPECT_EQ(page_policy("default-src 'self'", h),
            "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'");
  EXPECT_EQ(page_policy("script-src 'self'; style-src 'self'", {}),
            "script-src 'self'; style-src 'self'");
  // script-src-elem is not taken for script-src, 'self' is not added twice, and the trailing ";"
  // is dropped.
  EXPECT_EQ(page_policy("script-src-elem 'none'; script-src 'self';", h),
            "script-src-elem 'none'; script-src 'self' 'sha256-A' 'sha256-B'");
}

TEST(AssetProtocol, MetaPolicyDropsWhatMarkupCannotCarry) {
  // meta_policy removes frame-ancestors, report-uri and sandbox, names compared without case and
  // whole; removing every directive leaves an empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"default-src 'self'; frame-ancestors 'none'; script-src 'self'",
       "default-src 'self'; script-src 'self'"},
      {"report-uri /csp; sandbox allow-scripts; img-src data:", "img-src data:"},
      {"Frame-Ancestors 'none'; SANDBOX; Report-URI /r; style-src 'self'", "style-src 'self'"},
      // Names that merely begin like one of them stay.
      {"frame-src blob:; sandboxed x; report-to group",
       "frame-src blob:; sandboxed x; report-to group"},
      {"frame-ancestors 'none'", ""},
      {"default-src 'self'", "default-src 'self'"},
  };
  for (const auto& [policy, expected] : cases) {
    EXPECT_EQ(description::meta_policy(policy), expected) << policy;
  }
}

// A hand-made table whose streams are broken in the ways stored data can be: each yields
// nothing, and the fallback order goes on past it.
TEST(AssetProtocol, CorruptStreamsAreMissesAndNeverPartialBytes) {
  const AssetTable good = description::fixture_asset_table();
  const description::StoredAsset* page = good.find("/index.html");
  const description::StoredAsset* script = good.find("/assets/app-AbCd1234.js");
  ASSERT_NE(page, nullptr);
  ASSERT_NE(script, nullptr);
  static std::vector<std::uint8_t> trailing;
  trailing.assign(script->stored.begin(), script->stored.end());
  trailing.push_back(0x00);
  static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x13, 0x37};
  // Stream cases: half of a valid stream, arbitrary bytes, a valid stream plus one zero byte,
  // declared sizes one above and below the decoded size, an empty stream, a size just under
  // kUnknownSize, one valid entry, and an "/index.html" missing its last stored byte, so the
  // fallback page is broken too.
  const description::StoredAsset entries[] = {
      {"/truncated.js", script->stored.first(script->stored.size() / 2), script->size},
      {"/garbage.js", garbage, 6},
      {"/trailing.js", trailing, script->size},
      {"/short.js", script->stored, script->size + 1},
      {"/long.js", script->stored, script->size - 1},
      {"/empty.js", {}, 0},
      {"/wild.js", script->stored, description::kUnknownSize - 1},
      {"/fine.js", script->stored, script->size},
      {"/index.html", page->stored.first(page->stored.size() - 1), page->size},
  };
  const AssetTable table(entries, {}, {});
  for (const char* path : {"/truncated.js", "/garbage.js", "/trailing.js", "/short.js", "/long.js",
                           "/empty.js", "/wild.js"}) {
    EXPECT_EQ(table.get(path), std::nullopt) << path;
  }
  EXPECT_EQ(table.get("/fine.js"), fixture_file("assets/app-AbCd1234.js"));

  // The shared fixture is copied before its table is swapped, so other tests still see the good
  // table.
  Description d = fixture();
  d.assets = table;
  AssetResponse fine = serve_asset(d, "/fine.js");
  EXPECT_EQ(fine.status, 200);
  AssetResponse broken = serve_asset(d, "/truncated.js");  // falls to a broken "/index.html"
  EXPECT_EQ(broken.status, 404);
  EXPECT_THAT(broken.body, IsEmpty());
  // "/" reaches only the broken "/index.html", so it too gets a 404 rather than partial bytes.
  EXPECT_EQ(serve_asset(d, "/").status, 404);
}

// The program's own table: pages carry the configured policy plus the 105-or-however-many
// script hash sources in the table's order; style-src stays as configured.
TEST(ProgramAssets, PagesCarryTheFullPolicy) {
  for (const char* page : {"/index.html", "/notify.html", "/link.html"}) {
    AssetResponse r = serve_asset(program(), page);
    ASSERT_EQ(r.status, 200) << page;
    EXPECT_EQ(r.mime_type, "text/html");
    // The expected script-src is the configured sources followed by every global hash source in
    // the table's order.
    std::string expected_script_src = "script-src 'self' 'wasm-unsafe-eval'";
    for (std::string_view hash : program().assets.global_hashes()) {
      expected_script_src += " " + std::string(hash);
    }
    const std::string policy = header(r, "Content-Security-Policy");
    EXPECT_EQ(directive(policy, "script-src"), expected_script_src) << page;
    EXPECT_EQ(directive(policy, "style-src"), "style-src 'self' 'unsafe-inline'");
    // frame-src is passed through as configured, with nothing added.
    EXPECT_EQ(directive(policy, "frame-src"),
              "frame-src https://www.youtube-nocookie.com https://embed.diagrams.net blob:");
  }
  // Every non-page entry must be served directly with status 200 and no headers.
  for (const auto& entry : program().assets.entries()) {
    if (!entry.path.ends_with(".html")) {
      AssetResponse r = serve_asset(program(), entry.path);
      EXPECT_EQ(r.status, 200) << entry.path;
      EXPECT_THAT(r.headers, IsEmpty()) << entry.path;
    }
  }
}

// The policy element of a page's markup: its decoded content, or nothing when there is not
// exactly one.
std::optional<std::string> markup_policy(const std::vector<std::uint8_t>& body) {
  // Looks for the opening text exactly as written; a second occurrence, found by searching again
  // from at + 1, gives nothing, as does none at all.
  const std::string html(body.begin(), body.end());
  const std::string open = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  std::size_t at = html.find(open);
  if (at == std::string::npos || html.find(open, at + 1) != std::string::npos) {
    return std::nullopt;
  }
  std::size_t start = at + open.size();
  // The content runs to the next double quote; with none, substr takes the rest of the markup.
  std::size_t end = html.find('"', start);
  std::string content = html.substr(start, end - start);
  // &quot; is decoded before &amp;, so "&amp;quot;" becomes "&quot;" and is not decoded twice.
  for (auto [entity, character] : {std::pair{"&quot;", "\""}, std::pair{"&amp;", "&"}}) {
    for (std::size_t e = content.find(entity); e != std::string::npos;
         e = content.find(entity, e + 1)) {
      content.replace(e, std::string_view(entity).size(), character);
    }
  }
  return content;
}

// Every page carries in its markup the policy the shell sends for it, so the page is covered
// where no shell sends it (the device-link page in a browser).
TEST(ProgramAssets, EachPageCarriesTheHeaderPolicyInItsMarkup) {
  for (const char* page : {"/index.html", "/notify.html", "/link.html"}) {
    AssetResponse r = serve_asset(program(), page);
    ASSERT_EQ(r.status, 200) << page;
    const std::string policy = header(r, "Content-Security-Policy");
    ASSERT_FALSE(policy.empty()) << page;
    // The markup must hold the header policy with the directives a meta element cannot carry
    // removed.
    EXPECT_EQ(markup_policy(r.body), description::meta_policy(policy)) << page;
  }
}

TEST(ProgramAssets, ScriptsAreServedAsJavaScript) {
  for (const auto& entry : program().assets.entries()) {
    // Every ".js" entry of the program's table must be served as text/javascript.
    if (entry.path.ends_with(".js")) {
      EXPECT_EQ(serve_asset(program(), entry.path).mime_type, "text/javascript") << entry.path;
    }
  }
}

}  // namespace
}  // namespace pexil::shell
