// The compiled-in configuration, package information and icons.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <iterator>

#include "description/description.hpp"

namespace pexil::description {
namespace {

using ::testing::ElementsAre;

// A function-local static, so the description is built from the compiled asset table once, on
// first call, and every test reads that same object for the rest of the run. C++ makes that first
// initialization thread-safe.
const Description& compiled() {
  static const Description d = build_description(compiled_asset_table());
  return d;
}

TEST(Configuration, TopLevelValues) {
  const Config& c = compiled().config;
  EXPECT_EQ(c.product_name, "Pexil");
  EXPECT_EQ(c.main_binary_name, "Pexil");
  EXPECT_EQ(c.version, "0.2.9");
  EXPECT_EQ(c.identifier, "example.pexil.desktop");
  // Adjacent string literals join at compile time, so PEXIL_TEST_WEB_HOST must expand to a string
  // literal for this to build.
  EXPECT_EQ(c.product_site, "https://" PEXIL_TEST_WEB_HOST);
  EXPECT_TRUE(c.macos_private_api);
  EXPECT_FALSE(c.global_shell_object);
  EXPECT_EQ(c.dev_url, "http://localhost:5184");
  EXPECT_EQ(c.frontend_dist, "../../web/dist");
  // ElementsAre checks count and order, so adding, dropping or reordering an icon path fails here.
  EXPECT_THAT(c.bundle_icons,
              ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"));
}

TEST(Configuration, MainWindow) {
  const Config& c = compiled().config;
  // ASSERT rather than EXPECT, so the test stops before reading windows[0] of an empty vector.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 820);
  EXPECT_EQ(w.min_height, 560);
  // These four optionals must hold no value at all; a stored zero would fail.
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.y.has_value());
  EXPECT_FALSE(w.center);
  EXPECT_EQ(w.title, "");
  EXPECT_TRUE(w.transparent);
  EXPECT_EQ(w.title_bar_style, "Overlay");
  EXPECT_EQ(w.traffic_light_x, 13);
  EXPECT_EQ(w.traffic_light_y, 31);
  EXPECT_FALSE(w.drag_drop_enabled);
  // Eleven flags that must all be true. The braced list holds copies of their values, so a failure
  // message shows only "on", not the field's name.
  for (bool on :
       {w.decorations, w.shadow, w.resizable, w.maximizable, w.minimizable, w.closable, w.visible,
        w.focus, w.focusable, w.allow_link_preview, w.general_autofill_enabled}) {
    EXPECT_TRUE(on);
  }
  // Fourteen flags that must all be false; a failure here is likewise reported without the field's
  // name.
  for (bool off : {w.fullscreen, w.maximized, w.always_on_top, w.always_on_bottom,
                   w.visible_on_all_workspaces, w.content_protected, w.skip_taskbar, w.hidden_title,
                   w.accept_first_mouse, w.incognito, w.use_https_scheme, w.zoom_hotkeys_enabled,
                   w.browser_extensions_enabled, w.javascript_disabled}) {
    EXPECT_FALSE(off);
  }
}

// The policy is checked twice, as the directive list and as the joined header string. A change to
// one directive must be made in both expectations.
TEST(Configuration, PolicyIsElevenDirectivesInOrder) {
  const Config& c = compiled().config;
  EXPECT_THAT(c.csp_directives,
              ElementsAre("default-src 'self'", "script-src 'self' 'wasm-unsafe-eval'",
                          "img-src 'self' data: blob: asset: http://asset.localhost",
                          "media-src 'self' blob: asset: http://asset.localhost",
                          "style-src 'self' 'unsafe-inline'", "font-src 'self' data:",
                          "connect-src * blob: ws: wss: ipc: http://ipc.localhost",
                          "frame-src https://www.youtube-nocookie.com "
                          "https://embed.diagrams.net blob:",
                          "object-src 'none'", "base-uri 'none'", "form-action 'none'"));
  // The string is the eleven directives joined by "; " with no trailing separator. For example,
  // the first two give "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'".
  EXPECT_EQ(c.content_security_policy,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src 'self' data: "
            "blob: asset: http://asset.localhost; media-src 'self' blob: asset: "
            "http://asset.localhost; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "connect-src * blob: ws: wss: ipc: http://ipc.localhost; frame-src "
            "https://www.youtube-nocookie.com https://embed.diagrams.net blob:; object-src "
            "'none'; base-uri 'none'; form-action 'none'");
}

TEST(Configuration, SecuritySection) {
  const SecurityConfig& s = compiled().config.security;
  EXPECT_TRUE(s.shell_policy_additions);
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.local_file_scheme);
  EXPECT_TRUE(s.local_file_scope.empty());
  // Besides the string pattern, this section must have local file access off and an empty scope
  // list.
  EXPECT_EQ(s.pattern, "direct");
}

#ifdef PEXIL_TEST_WITH_UPDATER
// Only one branch of this #ifdef is built: with PEXIL_TEST_WITH_UPDATER defined, three tests check
// the updater entry; without it, one test checks that no plugin entry exists.
TEST(Configuration, PluginSectionHoldsExactlyTheUpdater) {
  const Description& d = compiled();
  ASSERT_EQ(d.config.plugins.size(), 1u);
  ASSERT_TRUE(d.has_plugin("updater"));
  const nlohmann::json& u = d.config.plugins.at("updater");
  // The expected JSON copies the pubkey back from the actual value, so this test pins every other
  // field and leaves the key's shape to the next test. nlohmann::json compares objects by content,
  // so whitespace and key order in the literal do not matter.
  EXPECT_EQ(u, nlohmann::json::parse(R"({
      "endpoints": ["https://)" PEXIL_TEST_WEB_HOST R"(/downloads/desktop/latest.json"],
      "pubkey": ")" + u.at("pubkey").get<std::string>() +
                                     R"(",
      "windows": {"installMode": "passive"}})"));
}

// The key is a minisign public-key file in Base64: a comment line naming the key id and a
// key line holding "Ed", the same key id and a 32-byte key, each 56 characters.
TEST(Configuration, UpdaterKeyIsAMinisignPublicKeyFile) {
  // sodium_init returns 1 when already initialized and -1 on failure, so >= 0 accepts both a first
  // and a repeated call.
  ASSERT_GE(sodium_init(), 0);
  std::string pubkey = compiled().config.plugins.at("updater").at("pubkey").get<std::string>();
  // 114 file bytes encode to 114 / 3 * 4 = 152 characters. Because 114 is a multiple of 3 there is
  // no padding, which is why no '=' may appear.
  ASSERT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey.find('='), std::string::npos);
  // The buffer is exactly 114 bytes, so input that decodes to more makes sodium_base642bin fail
  // rather than grow.
  std::vector<unsigned char> file(114);
  std::size_t file_len = 0;
  ASSERT_EQ(sodium_base642bin(file.data(), file.size(), pubkey.data(), pubkey.size(), nullptr,
                              &file_len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // 114 = 56 comment characters + newline + 56 key-line characters + newline.
  ASSERT_EQ(file_len, 114u);
  std::string text(file.begin(), file.end());
  std::size_t newline = text.find('\n');
  ASSERT_EQ(newline, 56u);
  std::string comment = text.substr(0, 56);
  // The key line starts just past the newline at 56, so it runs from 57 to 112; byte 113 is the
  // closing newline checked next.
  std::string key_line = text.substr(57, 56);
  EXPECT_EQ(text.back(), '\n');
  ASSERT_TRUE(comment.starts_with("untrusted comment: minisign public key: "));
  // The fixed prefix is 40 characters, so the remainder must be exactly the 16 hexadecimal digits
  // of an 8-byte key id.
  std::string key_id_hex = comment.substr(40);
  ASSERT_EQ(key_id_hex.size(), 16u);
  // 56 Base64 characters decode to 56 / 4 * 3 = 42 bytes: 2 for "Ed", 8 for the key id and 32 for
  // the key.
  std::vector<unsigned char> key(42);
  std::size_t key_len = 0;
  ASSERT_EQ(sodium_base642bin(key.data(), key.size(), key_line.data(), key_line.size(), nullptr,
                              &key_len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(key_len, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
  // The comment writes the key id as a little-endian number in upper-case hexadecimal.
  char hex[17];
  // The key id occupies key[2] through key[9]. Reading from key[9] down to key[2] writes the most
  // significant byte first, so key[9] gives the first two digits and key[2] the last two. Each
  // snprintf writes two digits plus a NUL, which the next call overwrites. The final NUL lands in
  // hex[16], which std::string(hex, 16) leaves out.
  for (int i = 0; i < 8; ++i) {
    std::snprintf(hex + 2 * i, 3, "%02X", key[2 + 7 - i]);
  }
  EXPECT_EQ(key_id_hex, std::string(hex, 16));
}

TEST(Configuration, UpdaterKeyIsThePublicKeyFileOfTheConfigFolder) {
  // A missing file leaves the vector empty, and the size assertion below then fails.
  std::ifstream in(std::string(PEXIL_CONFIG_DIR) + "/updater.pub", std::ios::binary);
  std::vector<unsigned char> file{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  ASSERT_EQ(file.size(), 114u);
  // sodium_base64_ENCODED_LEN counts the terminating NUL, so 114 bytes give 153.
  // std::string(encoded) stops at that NUL, leaving the 152-character text.
  char encoded[sodium_base64_ENCODED_LEN(114, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, file.data(), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(compiled().config.plugins.at("updater").at("pubkey"), std::string(encoded));
}
#else
// A build without the updater must carry no plugin entries at all, not just no updater entry.
TEST(Configuration, BuildWithoutUpdaterHasNoPluginEntry) {
  EXPECT_FALSE(compiled().has_plugin("updater"));
  EXPECT_TRUE(compiled().config.plugins.empty());
}
#endif

TEST(PackageInfo, NameVersionDescription) {
  const PackageInfo& p = compiled().package;
  EXPECT_EQ(p.name, "Pexil");
  // The version text is also parsed into numbers. "0.2.9" has no pre-release or build part, so
  // both of those stay empty strings.
  EXPECT_EQ(p.version_text, "0.2.9");
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 2u);
  EXPECT_EQ(p.version.patch, 9u);
  EXPECT_EQ(p.version.pre, "");
  EXPECT_EQ(p.version.build, "");
  EXPECT_EQ(p.description, "Pexil desktop client");
  EXPECT_EQ(p.crate_name, "pexil-desktop");
  // Only non-empty is checked; the author list itself is not pinned.
  EXPECT_FALSE(p.authors.empty());
}

TEST(Icons, DefaultWindowIconIs32By32RgbaWithTransparentCorners) {
  const Icon& icon = compiled().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes of RGBA = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels are stored row by row with four bytes each, and alpha is the fourth. For example, (16,
  // 16) reads index (16 * 32 + 16) * 4 + 3 = 2115.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  // Borrowed from constant data: every call gives the same bytes.
  EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data());
}

TEST(Icons, DevelopmentIconIsA256PixelPng) {
  std::span<const std::uint8_t> png = dev_icon_png();
  // A PNG starts with an 8-byte signature and a 25-byte IHDR chunk: 4 bytes of length, 4 of type,
  // 13 of data and 4 of CRC. More than 33 bytes keeps the reads below, up to index 23, in range.
  ASSERT_GT(png.size(), 33u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  // Reads four bytes as a big-endian number, as PNG stores them. For example, 00 00 01 00 gives
  // 256.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
           (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
  };
  // Width is the first IHDR data field, at 8 + 4 + 4 = 16; height follows at 20.
  EXPECT_EQ(be32(16), 256u);  // IHDR width
  EXPECT_EQ(be32(20), 256u);  // IHDR height
}

}  // namespace
}  // namespace pexil::description
