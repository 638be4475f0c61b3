// The embed build step over folders the tests make: keys, streams, hash sources, the
// inline-script scan, the slot index and the generated sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "description/asset_table.hpp"
#include "description/page_policy.hpp"
#include "embed.hpp"
#include "temp_folder.hpp"

namespace pexil::embed {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::read_file;
using testing::TempFolder;

// Views the characters as bytes without copying, so the span is only valid while the text's
// storage lives. Every call here passes a literal or a string that outlives the call.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each result is "'sha256-" plus the padded Base64 of the 32-byte digest plus "'". 32 bytes encode
// to 44 characters ending in one '='.
TEST(Embed, HashSourceIsSha256InPaddedBase64) {
  EXPECT_EQ(hash_source(bytes_of("")), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(hash_source(bytes_of("abc")), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

// A fixed seed makes the 300 KiB input the same on every run, and using only four letters makes it
// compressible.
TEST(Embed, CompressedStreamsRoundTripWithA22BitWindow) {
  std::mt19937 rng(7);
  std::string large(300 * 1024, '\0');
  for (char& c : large) {
    c = static_cast<char>('a' + rng() % 4);
  }
  // Three inputs: empty, one byte and large. Each stream is decoded once with its true size and
  // once with kUnknownSize, and both decodes must give the same bytes.
  for (std::string_view input :
       {std::string_view(), std::string_view("x"), std::string_view(large)}) {
    std::vector<std::uint8_t> stream = compress(bytes_of(input), 5);
    // Even empty input must produce a non-empty stream.
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(stream[0] & 0x0f, 0x0b);
    auto known = description::decompress_stream(stream, input.size());
    auto unknown = description::decompress_stream(stream, description::kUnknownSize);
    ASSERT_TRUE(known && unknown);
    EXPECT_EQ(std::string(known->begin(), known->end()), input);
    EXPECT_EQ(*unknown, *known);
  }
}

// Broken large streams (decoded piece by piece) fail whole, like small ones.
TEST(Embed, BrokenLargeStreamsYieldNothing) {
  // Sixteen letters instead of four give a less compressible 400 KiB input, so the stream stays
  // large.
  std::mt19937 rng(11);
  std::string large(400 * 1024, '\0');
  for (char& c : large) {
    c = static_cast<char>('a' + rng() % 16);
  }
  const std::vector<std::uint8_t> stream = compress(bytes_of(large), 5);
  // A complete stream followed by one extra zero byte; the decoder must reject bytes after the
  // stream's end.
  std::vector<std::uint8_t> trailing = stream;
  trailing.push_back(0);
  // Every case below views this vector, through first() for the truncated ones, so stream must
  // outlive cases.
  const std::span<const std::uint8_t> whole(stream);
  struct Case {
    const char* name;
    std::span<const std::uint8_t> stored;
    std::size_t size;
  };
  // Truncation and trailing bytes are each tried with the true length and with kUnknownSize. The
  // recorded length is tried one too small, one too large, and as kUnknownSize - 1, a length no
  // buffer could hold.
  const Case cases[] = {
      {"truncated", whole.first(whole.size() / 2), large.size()},
      {"truncated, length unknown", whole.first(whole.size() / 2), description::kUnknownSize},
      {"trailing byte", trailing, large.size()},
      {"trailing byte, length unknown", trailing, description::kUnknownSize},
      {"longer than recorded", whole, large.size() - 1},
      {"shorter than recorded", whole, large.size() + 1},
      {"wild length", whole, description::kUnknownSize - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(description::decompress_stream(c.stored, c.size), std::nullopt) << c.name;
  }
  // The intact stream still decodes, so each failure above comes from the damage and not from the
  // data.
  auto fine = description::decompress_stream(whole, large.size());
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(std::string(fine->begin(), fine->end()), large);
}

TEST(Embed, InlineScriptsOfAPage) {
  struct Case {
    const char* html;
    std::vector<std::string> scripts;
  };
  // The cases cover several rules. Start tags with a src attribute yield nothing, whatever the
  // quoting, spacing or case, while data-src does not count as src. Tag names match
  // case-insensitively, but "<scripted>" is not a script. Commented-out scripts and empty bodies
  // are dropped. A '>' inside a quoted attribute value does not end the tag. An unclosed body runs
  // to the end of input, while an unclosed start tag yields nothing.
  const Case cases[] = {
      {"<script type=\"module\" src=\"/a.js\"></script>", {}},
      {"<script>one()</script><p>x</p><script>two()</script>", {"one()", "two()"}},
      {"<SCRIPT>upper()</Script>", {"upper()"}},
      {"<script></script>", {}},
      {"<!-- <script>hidden()</script> --><script>shown()</script>", {"shown()"}},
      {"<script data-src=\"x\">kept()</script>", {"kept()"}},
      {"<script type='module' src = '/b.js' >ignored()</script>", {}},
      {"<script SRC=/c.js></script>", {}},
      {"<scripted>no()</scripted>", {}},
      {"<script a=\"x>y\">quoted()</script>", {"quoted()"}},
      {"<script>unterminated()", {"unterminated()"}},
      {"<script src=\"x", {}},
      {"<noscript><p>no</p></noscript>", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
  }
}

TEST(Embed, ModelOfAFolder) {
  TempFolder dir;
  dir.write("index.html", "<script>boot()</script><script src=\"/assets/a.js\"></script>");
  dir.write("notify.html", "<p>no scripts</p>");
  dir.write("assets/a.js", "export const a = 1;\n");
  dir.write("assets/b.js", "export const b = 2;\n");
  dir.write("assets/a.js.map", "{}");
  dir.write("assets/style.css", "p{}");
  dir.write("deep/er/file.bin", std::string("\0\1\2", 3));
  dir.write("Upper.JS", "not a script by name");
  // Keys are "/" plus the path relative to the folder. They are ordered by byte value, so
  // "/Upper.JS" sorts before the lower-case keys.
  AssetModel model = build_model(dir.path(), {.quality = 4, .threads = 3});

  std::vector<std::string> keys;
  for (const EmbeddedFile& f : model.files) {
    keys.push_back(f.key);
  }
  EXPECT_THAT(keys,
              ElementsAre("/Upper.JS", "/assets/a.js", "/assets/a.js.map", "/assets/b.js",
                          "/assets/style.css", "/deep/er/file.bin", "/index.html", "/notify.html"));
  for (const EmbeddedFile& f : model.files) {
    // substr(1) drops the key's leading '/' so it can be joined onto the folder path.
    std::string on_disk = read_file(dir.path() / f.key.substr(1));
    EXPECT_EQ(f.size, on_disk.size());
    auto bytes = description::decompress_stream(f.stored, f.size);
    ASSERT_TRUE(bytes.has_value()) << f.key;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), on_disk) << f.key;
  }
  // Only a.js and b.js count as scripts: "Upper.JS" has an upper-case suffix and a.js.map a
  // different one. The model stores their hashes sorted.
  std::vector<std::string> expected = {hash_source(bytes_of("export const a = 1;\n")),
                                       hash_source(bytes_of("export const b = 2;\n"))};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(model.global_hashes, expected);
  // There is one entry per .html file, even one with no inline scripts. index.html's external
  // script adds nothing; only the inline body "boot()" is hashed.
  ASSERT_EQ(model.page_hashes.size(), 2u);
  EXPECT_THAT(model.page_hashes.at("/index.html"), ElementsAre(hash_source(bytes_of("boot()"))));
  EXPECT_THAT(model.page_hashes.at("/notify.html"), IsEmpty());
}

TEST(Embed, PolicyElementGoesAfterTheCharsetOrAtTheStartOfTheHead) {
  struct Case {
    const char* html;
    const char* policy;
    const char* expected;
  };
  // The new element goes on its own line with the indentation of the line it follows: four spaces
  // in the first case, none where the head sits on one line. Tag and attribute names match
  // case-insensitively, and "<header>" is not taken for the head. '&' and '"' in the policy are
  // escaped for the attribute value.
  const Case cases[] = {
      {"<html>\n  <head>\n    <meta charset=\"utf-8\" />\n    <title>t</title>\n",
       "default-src 'self'",
       "<html>\n  <head>\n    <meta charset=\"utf-8\" />\n    <meta "
       "http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\" />\n    "
       "<title>t</title>\n"},
      {"<HEAD lang=en><Meta Charset=utf-8><script src=/a.js></script>", "a",
       "<HEAD lang=en><Meta Charset=utf-8>\n<meta http-equiv=\"Content-Security-Policy\" "
       "content=\"a\" /><script src=/a.js></script>"},
      // Without a charset declaration: at once after the head's start tag.
      {"<header></header><head><title>t</title></head>", "a",
       "<header></header><head>\n<meta http-equiv=\"Content-Security-Policy\" content=\"a\" "
       "/><title>t</title></head>"},
      // A charset declaration in the body does not count.
      {"<head></head><body><meta charset=utf-8></body>", "a",
       "<head>\n<meta http-equiv=\"Content-Security-Policy\" content=\"a\" "
       "/></head><body><meta charset=utf-8></body>"},
      // A description that mentions the words is no policy.
      {"<head><meta name=\"d\" content=\"http-equiv content-security-policy\">", "a",
       "<head>\n<meta http-equiv=\"Content-Security-Policy\" content=\"a\" /><meta "
       "name=\"d\" content=\"http-equiv content-security-policy\">"},
      {"<head>", "x & \"y\"",
       "<head>\n<meta http-equiv=\"Content-Security-Policy\" content=\"x &amp; &quot;y&quot;\" />"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_policy_meta(c.html, c.policy), c.expected) << c.html;
  }
  // with_policy_meta refuses four inputs: a page with no head, an unclosed head start tag, and a
  // head that already holds a policy element, in either spelling or spacing.
  for (const char* refused :
       {"<html><body>no head</body></html>", "<head",
        "<head><meta http-equiv=\"content-security-policy\" content=\"x\"></head>",
        "<head><META HTTP-EQUIV = Content-Security-Policy CONTENT=x></head>"}) {
    EXPECT_THROW(with_policy_meta(refused, "a"), EmbedError) << refused;
  }
}

// The policy written into each page is the one the shell sends for it, less what markup
// cannot carry; scripts and the hash sources stay as they were.
TEST(Embed, PagesGetThePolicyTheShellSendsForThem) {
  TempFolder bundle;
  const std::string page =
      "<!doctype html><head><meta charset=utf-8><script>inline()</script></head>";
  bundle.write("index.html", page);
  bundle.write("sub/other.html", "<head></head>");
  bundle.write("assets/app.js", "app()");
  bundle.write("assets/style.css", "p{}");
  TempFolder config_dir;
  const fs::path config = config_dir.path() / "app.json";
  // The additions text goes inside the "security" object, after the "csp" array.
  auto write_config = [&](std::string_view additions) {
    std::ofstream(config) << R"({"app": {"security": {"csp": ["default-src 'self'",
        "frame-ancestors 'none'", "script-src 'wasm-unsafe-eval'", "report-uri /csp",
        "sandbox allow-scripts"])"
                          << additions << "}}}";
  };
  write_config("");
  // This model is taken before the pages are rewritten, so it can be compared with the one taken
  // afterwards.
  const AssetModel before = build_model(bundle.path(), {5, 1});

  add_page_policies(bundle.path(), read_configured_policy(config));
  const std::string inline_hash = hash_source(bytes_of("inline()"));
  const std::string app_hash = hash_source(bytes_of("app()"));
  const std::string configured =
      "default-src 'self'; frame-ancestors 'none'; script-src 'wasm-unsafe-eval'; report-uri "
      "/csp; sandbox allow-scripts";
  // The configured directives are joined with "; " into one policy string.
  EXPECT_EQ(read_configured_policy(config).policy, configured);
  const std::vector<std::string> index_hashes = {app_hash, inline_hash};
  EXPECT_EQ(read_file(bundle.path() / "index.html"),
            with_policy_meta(page, description::meta_policy(
                                       description::page_policy(configured, index_hashes))));
  // frame-ancestors, report-uri and sandbox are dropped. script-src keeps its configured source
  // and gains 'self', then the global script hash, then the page's inline hash.
  EXPECT_THAT(read_file(bundle.path() / "index.html"),
              HasSubstr("content=\"default-src 'self'; script-src 'wasm-unsafe-eval' 'self' " +
                        app_hash + " " + inline_hash + "\""));
  // A page with no inline script gets only the global hash.
  EXPECT_THAT(read_file(bundle.path() / "sub/other.html"),
              HasSubstr("script-src 'wasm-unsafe-eval' 'self' " + app_hash + "\""));
  EXPECT_EQ(read_file(bundle.path() / "assets/app.js"), "app()");
  EXPECT_EQ(read_file(bundle.path() / "assets/style.css"), "p{}");
  // Rewriting the pages leaves script bodies and .js files untouched, so both hash sets come out
  // equal.
  const AssetModel after = build_model(bundle.path(), {5, 1});
  EXPECT_EQ(after.global_hashes, before.global_hashes);
  EXPECT_EQ(after.page_hashes, before.page_hashes);

  // Without the shell's additions the header holds no hash sources, and neither do pages.
  TempFolder plain;
  plain.write("index.html", page);
  write_config(R"(, "shellPolicyAdditions": false)");
  add_page_policies(plain.path(), read_configured_policy(config));
  EXPECT_THAT(read_file(plain.path() / "index.html"),
              HasSubstr("content=\"default-src 'self'; script-src 'wasm-unsafe-eval' 'self'\""));

  // A page the element cannot go into stops the build, naming the page.
  TempFolder headless;
  headless.write("broken.html", "<p>no head</p>");
  // try/catch instead of EXPECT_THROW, so the message can be inspected for the page's key.
  try {
    add_page_policies(headless.path(), read_configured_policy(config));
    ADD_FAILURE() << "no error";
  } catch (const EmbedError& e) {
    EXPECT_THAT(e.what(), HasSubstr("/broken.html"));
  }
}

TEST(Embed, MissingFolderIsAnError) {
  TempFolder dir;
  // A folder that does not exist throws instead of yielding an empty model.
  EXPECT_THROW(build_model(dir.path() / "absent", {}), EmbedError);
}

TEST(Embed, SlotIndexFindsEveryKeyThroughTheTable) {
  std::vector<EmbeddedFile> files;
  for (int i = 0; i < 300; ++i) {
    // The aggregate is {key, stored, size}. size is then set to the uncompressed length, which
    // lookups pass to decompress_stream.
    files.push_back({"/file-" + std::to_string(i), compress(bytes_of(std::to_string(i)), 1), 0});
    files.back().size = std::to_string(i).size();
  }
  std::vector<std::uint32_t> slots = build_slots(files);
  // 300 entries need at least 600 slots, and the smallest power of two at or above 600 is 1024.
  EXPECT_EQ(slots.size(), 1024u);  // a power of two, at least twice the entries
  std::vector<description::StoredAsset> entries;
  for (const EmbeddedFile& f : files) {
    entries.push_back({f.key, f.stored, f.size});
  }
  description::AssetTable table(entries, {}, {}, slots);
  for (int i = 0; i < 300; ++i) {
    std::string key = "/file-" + std::to_string(i);
    // find must return the address of the matching element of entries itself, not of a copy.
    ASSERT_EQ(table.find(key), &entries[i]) << key;
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::to_string(i));
  }
  // A key one past the last, and a key differing only in case, both find nothing.
  EXPECT_EQ(table.find("/file-300"), nullptr);
  EXPECT_EQ(table.find("/FILE-1"), nullptr);
}

TEST(Embed, GeneratedSourcesPlaceTheStreamsWithIncbin) {
  TempFolder in;
  in.write("index.html", "<p>page</p>");
  in.write("odd \"name\"\\?.js", "x");
  TempFolder out;
  AssetModel model = build_model(in.path(), {.quality = 1});
  // write_outputs writes three files named after .name: the concatenated streams (.bin), assembly
  // that includes them under the symbol plus "_blob" (.S), and the table's C++ source (.cpp).
  write_outputs(model, {.dir = out.path(), .name = "t", .symbol = "t_sym", .function = "t_table"});
  std::string bin = read_file(out.path() / "t.bin");
  std::size_t total = 0;
  for (const EmbeddedFile& f : model.files) {
    total += f.stored.size();
  }
  // The .bin file is the stored streams laid end to end, so its size is their sum.
  EXPECT_EQ(bin.size(), total);
  std::string assembly = read_file(out.path() / "t.S");
  EXPECT_THAT(assembly,
              HasSubstr(".incbin \"" + fs::absolute(out.path() / "t.bin").string() + "\""));
  EXPECT_THAT(assembly, HasSubstr(".global t_sym_blob"));
  EXPECT_THAT(assembly, HasSubstr(".note.GNU-stack"));
  std::string source = read_file(out.path() / "t.cpp");
  EXPECT_THAT(source, HasSubstr("AssetTable t_table()"));
  EXPECT_THAT(source, HasSubstr("extern \"C\" const std::uint8_t t_sym_blob[" +
                                std::to_string(total) + "]"));
  // Quotes, backslashes and question marks of a name are escaped in the literal.
  EXPECT_THAT(source, HasSubstr(R"("/odd \"name\"\\\077.js")"));
  // index.html has no inline scripts, so its entry carries an empty list.
  EXPECT_THAT(source, HasSubstr(R"({"/index.html", {}})"));
}

TEST(Embed, EmptyBundleStillGeneratesATable) {
  TempFolder in;
  TempFolder out;
  // With default options the files are named "assets".
  write_outputs(build_model(in.path(), {}), {.dir = out.path()});
  // With no streams the assembly has nothing to include, and the entry list is an empty constexpr
  // span.
  EXPECT_THAT(read_file(out.path() / "assets.S"), ::testing::Not(HasSubstr(".incbin")));
  EXPECT_THAT(read_file(out.path() / "assets.cpp"),
              HasSubstr("constexpr std::span<const StoredAsset> kEntries{};"));
}

}  // namespace
}  // namespace pexil::embed
