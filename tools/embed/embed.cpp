/*
 * Turns a web bundle folder into sources that embed it. build_model reads every regular file, keys
 * it by its path under the root with a leading "/", brotli-compresses the files on several threads
 * and collects CSP hashes of .js files and of each page's inline scripts; write_outputs then
 * writes the streams back to back into a .bin file, an assembler file that pulls it in as one
 * symbol, and a .cpp holding the entry table, hash lists and a slot table for lookup by key.
 * read_configured_policy and add_page_policies instead rewrite the bundle's .html files in place
 * with a policy meta element.
 */
#include "embed.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "description/asset_key_hash.hpp"
#include "description/page_policy.hpp"

namespace pexil::embed {
namespace {

namespace fs = std::filesystem;

// Brotli window of 2^22 bytes, about 4 MiB; a decoder of these streams has to accept a window this
// large.
constexpr int kWindowBits = 22;

// Reaching the end of the file sets eof and fail but not bad, so only bad() afterwards marks a
// read error.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw EmbedError("cannot read " + path.string());
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw EmbedError("cannot read " + path.string());
  }
  return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    throw EmbedError("cannot write " + path.string());
  }
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Only ASCII letters change and every byte keeps its place, so a position found in the lowered
// copy also points into the original text, which inline_scripts and with_policy_meta rely on when
// they cut the original.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Scans the attributes of a start tag from `pos` (just after the tag name) to its ">".
// Returns the position after ">" and whether a "src" attribute was present, or npos when
// the tag never ends.
std::size_t scan_start_tag(std::string_view lower, std::size_t pos, bool& has_src) {
  has_src = false;
  while (pos < lower.size()) {
    char c = lower[pos];
    if (c == '>') {
      return pos + 1;
    }
    // Whitespace and "/", as in a self-closing "/>", separate attributes.
    if (is_html_space(c) || c == '/') {
      ++pos;
      continue;
    }
    std::size_t name_start = pos;
    while (pos < lower.size() && !is_html_space(lower[pos]) && lower[pos] != '=' &&
           lower[pos] != '>' && lower[pos] != '/') {
      ++pos;
    }
    // An exact name match, so "data-src" or "srcset" do not count as src.
    if (lower.substr(name_start, pos - name_start) == "src") {
      has_src = true;
    }
    while (pos < lower.size() && is_html_space(lower[pos])) {
      ++pos;
    }
    if (pos < lower.size() && lower[pos] == '=') {
      ++pos;
      while (pos < lower.size() && is_html_space(lower[pos])) {
        ++pos;
      }
      // A quoted value is skipped to its closing quote, so a ">" inside it does not end the tag:
      // in <script data-x="a>b" src=x> the tag ends at the last ">" and src is found.
      if (pos < lower.size() && (lower[pos] == '"' || lower[pos] == '\'')) {
        char quote = lower[pos];
        std::size_t close = lower.find(quote, pos + 1);
        if (close == std::string_view::npos) {
          // An unclosed quote means the tag never ends, and inline_scripts then stops scanning the
          // page.
          return std::string_view::npos;
        }
        pos = close + 1;
      } else {
        while (pos < lower.size() && !is_html_space(lower[pos]) && lower[pos] != '>') {
          ++pos;
        }
      }
    }
  }
  return std::string_view::npos;
}

// A C++ string literal of arbitrary bytes; octal escapes keep every byte exact.
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

// Quotes the output path for an assembler directive, escaping quotes and backslashes; newline,
// carriage return and NUL are refused with EmbedError.
std::string asm_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    if (c == '\n' || c == '\r' || c == '\0') {
      throw EmbedError("unusable character in output path " + text);
    }
    out += c;
  }
  out += '"';
  return out;
}

// The smallest power of two at least twice the entry count, keeping the table at most half full
// and letting a mask replace the modulus: 5 entries give 16 slots, 8 give 16, and 0 give 1.
std::size_t slot_count_for(std::size_t entries) {
  std::size_t count = 1;
  while (count < entries * 2) {
    count *= 2;
  }
  return count;
}

// Every regular file under `root` (following no directory links) with its key, in byte
// order of the keys.
std::vector<std::pair<std::string, fs::path>> bundle_files(const fs::path& root) {
  std::error_code ec;
  // The error_code overloads turn a missing root or a failed walk into EmbedError instead of a
  // filesystem exception.
  if (!fs::is_directory(root, ec)) {
    throw EmbedError("the web bundle " + root.string() + " is not a directory");
  }
  std::vector<std::pair<std::string, fs::path>> found;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) {
      continue;
    }
    // generic_string uses "/" on every platform, so a/b.js under the root becomes the key
    // "/a/b.js".
    std::string relative = it->path().lexically_relative(root).generic_string();
    found.emplace_back("/" + relative, it->path());
  }
  if (ec) {
    throw EmbedError("cannot walk " + root.string() + ": " + ec.message());
  }
  // Keys are unique, so the pairs sort by key alone; model.files takes this order, and a file's
  // index in it is what the slot table stores.
  std::sort(found.begin(), found.end());
  return found;
}

// The global hash list and the page hash map of files whose keys are already in `model`.
void add_hashes(AssetModel& model, const std::vector<std::vector<std::uint8_t>>& contents) {
  if (sodium_init() < 0) {
    throw EmbedError("libsodium failed to initialise");
  }
  // contents[i] must hold the bytes of model.files[i]. Every .html key gets a page_hashes entry,
  // empty when the page has no inline script, because operator[] creates it before any hash is
  // added.
  for (std::size_t i = 0; i < model.files.size(); ++i) {
    const std::string& key = model.files[i].key;
    if (ends_with(key, ".js")) {
      model.global_hashes.push_back(hash_source(contents[i]));
    }
    if (ends_with(key, ".html")) {
      std::vector<std::string>& page = model.page_hashes[key];
      std::string_view html(reinterpret_cast<const char*>(contents[i].data()), contents[i].size());
      for (const std::string& script : inline_scripts(html)) {
        page.push_back(
            hash_source({reinterpret_cast<const std::uint8_t*>(script.data()), script.size()}));
      }
    }
  }
  // Global hashes are sorted by their text, while a page's hashes stay in the order its scripts
  // appear.
  std::sort(model.global_hashes.begin(), model.global_hashes.end());
}

// The tag that starts at `open` ("<name ...>"), or empty when it never ends.
std::string_view tag_at(std::string_view lower, std::size_t open) {
  std::size_t close = lower.find('>', open);
  return close == std::string_view::npos ? std::string_view{}
                                         : lower.substr(open, close + 1 - open);
}

// Where the start tag `<name` begins at or after `from` (the name followed by a space, "/"
// or ">"), or npos.
std::size_t find_start_tag(std::string_view lower, std::string_view name, std::size_t from) {
  const std::string open = "<" + std::string(name);
  for (std::size_t at = lower.find(open, from); at != std::string_view::npos;
       at = lower.find(open, at + 1)) {
    // The character after the name must be whitespace, ">" or "/", so "<metadata" or "<header" is
    // not taken for "<meta" or "<head"; a name at the very end of the text is no match.
    std::size_t next = at + open.size();
    if (next < lower.size() &&
        (is_html_space(lower[next]) || lower[next] == '>' || lower[next] == '/')) {
      return at;
    }
  }
  return std::string_view::npos;
}

// Whether the start tag (lower case) declares a policy: http-equiv="content-security-policy",
// quoted either way or not at all.
bool declares_policy(std::string_view tag) {
  for (std::size_t at = tag.find("http-equiv"); at != std::string_view::npos;
       at = tag.find("http-equiv", at + 1)) {
    // After "=" one optional quote is skipped and the value compared as a prefix, so
    // single-quoted, double-quoted and unquoted content-security-policy values all match in the
    // lowered tag, with spaces around "=" allowed.
    std::size_t pos = at + std::string_view("http-equiv").size();
    while (pos < tag.size() && is_html_space(tag[pos])) {
      ++pos;
    }
    if (pos >= tag.size() || tag[pos] != '=') {
      continue;
    }
    ++pos;
    while (pos < tag.size() && is_html_space(tag[pos])) {
      ++pos;
    }
    if (pos < tag.size() && (tag[pos] == '"' || tag[pos] == '\'')) {
      ++pos;
    }
    if (tag.substr(pos).starts_with("content-security-policy")) {
      return true;
    }
  }
  return false;
}

// Escapes "&" and the double quote, the two characters that would start a character reference or
// end a double-quoted attribute value; everything else passes unchanged.
std::string attribute_text(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes, int quality) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) {
    throw EmbedError("brotli encoder unavailable");
  }
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, kWindowBits);
  BrotliEncoderSetParameter(
      state, BROTLI_PARAM_SIZE_HINT,
      static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 30)));
  // The buffer holds the encoder's bound for this input plus slack, so one FINISH call can
  // complete the stream; success needs both the call's result and the finished state.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 1024);
  std::size_t available_in = bytes.size();
  const std::uint8_t* next_in = bytes.data();
  std::size_t available_out = out.size();
  std::uint8_t* next_out = out.data();
  bool ok = BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                        &available_out, &next_out, nullptr) &&
            BrotliEncoderIsFinished(state);
  // The state is freed before the failure check, so throwing does not leak it.
  BrotliEncoderDestroyInstance(state);
  if (!ok) {
    throw EmbedError("brotli compression failed");
  }
  // available_out is what the encoder left unused, so this trims the buffer to the stream's
  // length.
  out.resize(out.size() - available_out);
  return out;
}

// Produces a CSP source expression: the SHA-256 of the bytes in standard padded base64, wrapped as
// 'sha256-…' with the single quotes included. The encoded-length macro counts the terminating NUL
// that sodium_bin2base64 writes.
std::string hash_source(std::span<const std::uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + encoded + "'";
}

// Returns the bodies of script elements without a src attribute, cut from the original text at
// positions found in the lowered copy. "<script" must be followed by whitespace, ">" or "/", a
// body runs to "</script" or to the end of the text, and an empty body yields nothing.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  const std::string lower = ascii_lower(html);
  std::size_t pos = 0;
  while (pos < lower.size()) {
    std::size_t open = lower.find('<', pos);
    if (open == std::string::npos) {
      break;
    }
    if (lower.compare(open, 4, "<!--") == 0) {
      std::size_t close = lower.find("-->", open + 4);
      if (close == std::string::npos) {
        break;
      }
      // Comments are skipped whole, so a commented-out script is not hashed; an unclosed comment
      // ends the scan.
      pos = close + 3;
      continue;
    }
    if (lower.compare(open, 7, "<script") != 0 ||
        (open + 7 < lower.size() && !is_html_space(lower[open + 7]) && lower[open + 7] != '>' &&
         lower[open + 7] != '/')) {
      pos = open + 1;
      continue;
    }
    bool has_src = false;
    std::size_t content_start = scan_start_tag(lower, open + 7, has_src);
    if (content_start == std::string::npos) {
      break;
    }
    std::size_t content_end = lower.find("</script", content_start);
    if (content_end == std::string::npos) {
      content_end = lower.size();
    }
    if (!has_src && content_end > content_start) {
      scripts.emplace_back(html.substr(content_start, content_end - content_start));
    }
    // Scanning resumes at the closing tag, so "<" signs inside a script body are never read as
    // tags.
    pos = content_end;
  }
  return scripts;
}

// model.files and contents share indices in key order; every file is read before compression
// starts, so a read failure throws before any thread is made.
AssetModel build_model(const fs::path& root, const EmbedOptions& options) {
  const std::vector<std::pair<std::string, fs::path>> found = bundle_files(root);
  AssetModel model;
  model.files.resize(found.size());
  std::vector<std::vector<std::uint8_t>> contents(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    contents[i] = read_file(found[i].second);
    model.files[i].key = found[i].first;
    model.files[i].size = contents[i].size();
  }

  // Quality 11 is slow on large files; each file is compressed on its own, so they are
  // spread over a few threads, largest first so that no big file starts last.
  std::vector<std::size_t> order(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // Largest first and stable, so files of equal size keep key order: sizes 10, 900, 50 give the
  // order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return contents[a].size() > contents[b].size();
  });
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      // Each thread claims the next unclaimed position from the shared counter, so every file is
      // compressed once and each thread writes only the stored streams it claimed.
      for (std::size_t n = next++; n < order.size(); n = next++) {
        const std::size_t i = order[n];
        model.files[i].stored = compress(contents[i], options.quality);
      }
    } catch (...) {
      std::lock_guard<std::mutex> guard(failure_lock);
      failure = std::current_exception();
      // Pushing the counter to the end stops other threads after their current file; the failure
      // stored last is the one rethrown.
      next = order.size();
    }
  };
  std::vector<std::thread> workers;
  // The calling thread is one of the workers, so threads = 4 starts three more, and 0 or 1
  // compresses on this thread alone.
  for (unsigned t = 1; t < std::max(1u, options.threads); ++t) {
    workers.emplace_back(work);
  }
  work();
  for (std::thread& worker : workers) {
    worker.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }

  // Hashes are taken from the uncompressed bytes.
  add_hashes(model, contents);
  return model;
}

// Throws when any meta tag already declares a policy or there is no head start tag. The element
// goes right after the head start tag, or after the first meta tag inside head whose text holds
// "charset", so the charset declaration stays ahead of it.
std::string with_policy_meta(std::string_view html, std::string_view policy) {
  const std::string lower = ascii_lower(html);
  for (std::size_t at = find_start_tag(lower, "meta", 0); at != std::string::npos;
       at = find_start_tag(lower, "meta", at + 1)) {
    if (declares_policy(tag_at(lower, at))) {
      throw EmbedError("the page already holds a policy of its own");
    }
  }
  std::size_t head = find_start_tag(lower, "head", 0);
  std::string_view head_tag = head == std::string::npos ? std::string_view{} : tag_at(lower, head);
  if (head_tag.empty()) {
    throw EmbedError("the page has no head element");
  }
  std::size_t insert_at = head + head_tag.size();
  // Without "</head" this is npos, and the charset search is then bounded only by the end of the
  // text.
  const std::size_t head_end = lower.find("</head", insert_at);
  for (std::size_t at = find_start_tag(lower, "meta", insert_at);
       at != std::string::npos && at < head_end; at = find_start_tag(lower, "meta", at + 1)) {
    std::string_view tag = tag_at(lower, at);
    if (!tag.empty() && tag.find("charset") != std::string_view::npos) {
      insert_at = at + tag.size();
      break;
    }
  }
  // The element goes on a line of its own, indented like the line it follows.
  std::size_t line = lower.rfind('\n', insert_at == 0 ? 0 : insert_at - 1);
  line = line == std::string::npos ? 0 : line + 1;
  std::size_t indent_end = line;
  while (indent_end < insert_at && (html[indent_end] == ' ' || html[indent_end] == '\t')) {
    ++indent_end;
  }
  std::string element = "\n" + std::string(html.substr(line, indent_end - line)) +
                        "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                        attribute_text(policy) + "\" />";
  std::string out(html.substr(0, insert_at));
  out += element;
  out += html.substr(insert_at);
  return out;
}

// Joins the strings of app.security.csp with "; " and reads the optional boolean
// shellPolicyAdditions; a parse error, missing member or wrong type becomes EmbedError naming the
// file.
ConfiguredPolicy read_configured_policy(const fs::path& config) {
  std::vector<std::uint8_t> bytes = read_file(config);
  ConfiguredPolicy configured;
  try {
    auto root = nlohmann::json::parse(bytes.begin(), bytes.end());
    const auto& security = root.at("app").at("security");
    std::string joined;
    for (const auto& directive : security.at("csp")) {
      joined += (joined.empty() ? "" : "; ") + directive.get<std::string>();
    }
    configured.policy = std::move(joined);
    if (auto additions = security.find("shellPolicyAdditions"); additions != security.end()) {
      configured.with_hashes = additions->get<bool>();
    }
  } catch (const nlohmann::json::exception& e) {
    throw EmbedError("cannot read the policy of " + config.string() + ": " + e.what());
  }
  return configured;
}

// Rewrites every .html file of the bundle in place, with hashes computed afresh from the files as
// they are now. A page that already holds a policy makes with_policy_meta throw, so a second run
// over the same bundle fails at its first page in key order.
void add_page_policies(const fs::path& root, const ConfiguredPolicy& configured) {
  const std::vector<std::pair<std::string, fs::path>> found = bundle_files(root);
  AssetModel model;
  std::vector<std::vector<std::uint8_t>> contents;
  for (const auto& [key, path] : found) {
    model.files.push_back({key, {}, 0});
    contents.push_back(read_file(path));
  }
  add_hashes(model, contents);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::string& key = found[i].first;
    if (!ends_with(key, ".html")) {
      continue;
    }
    std::vector<std::string> hashes;
    if (configured.with_hashes) {
      // With hashes on, a page's list is the hash of every .js file followed by the page's own
      // inline-script hashes.
      hashes = model.global_hashes;
      const std::vector<std::string>& own = model.page_hashes[key];
      hashes.insert(hashes.end(), own.begin(), own.end());
    }
    std::string policy =
        description::meta_policy(description::page_policy(configured.policy, hashes));
    std::string_view html(reinterpret_cast<const char*>(contents[i].data()), contents[i].size());
    try {
      write_file(found[i].second, with_policy_meta(html, policy));
    } catch (const EmbedError& e) {
      throw EmbedError(key + ": " + e.what());
    }
  }
}

// Slot values are file index plus one, so 0 marks an empty slot. A collision probes forward with
// wraparound, and the loop ends because the table has more slots than files: with 5 files in 16
// slots, a key hashing to 15 that finds it taken goes on to 0.
std::vector<std::uint32_t> build_slots(const std::vector<EmbeddedFile>& files) {
  std::vector<std::uint32_t> slots(slot_count_for(files.size()), 0);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t slot = static_cast<std::size_t>(description::asset_path_hash(files[i].key)) & mask;
    while (slots[slot] != 0) {
      slot = (slot + 1) & mask;
    }
    slots[slot] = static_cast<std::uint32_t>(i + 1);
  }
  return slots;
}

void write_outputs(const AssetModel& model, const OutputNames& names) {
  fs::create_directories(names.dir);
  // Absolute, so the .incbin in the generated assembly finds the file whatever directory the
  // assembler runs in.
  const fs::path bin_path = fs::absolute(names.dir / (names.name + ".bin"));
  const std::string blob = names.symbol + "_blob";

  std::string bin;
  std::vector<std::size_t> offsets;
  for (const EmbeddedFile& file : model.files) {
    offsets.push_back(bin.size());
    bin.append(reinterpret_cast<const char*>(file.stored.data()), file.stored.size());
  }
  write_file(bin_path, bin);

  std::ostringstream s;
  s << "/* Generated by tools/embed: the asset table's brotli streams, back to back. */\n";
  // With no stored bytes no blob symbol is defined, and the .cpp then declares none either.
  if (!bin.empty()) {
    s << "  .section .rodata." << blob << ",\"a\",@progbits\n"
      << "  .balign 16\n"
      << "  .global " << blob << "\n"
      << "  .type " << blob << ", @object\n"
      << blob << ":\n"
      << "  .incbin " << asm_string(bin_path.string()) << "\n"
      << "  .size " << blob << ", " << bin.size() << "\n";
  }
  // Marks the object as not needing an executable stack, so linking it does not make the stack
  // executable.
  s << "  .section .note.GNU-stack,\"\",@progbits\n";
  write_file(names.dir / (names.name + ".S"), s.str());

  std::ostringstream c;
  c << "// Generated by tools/embed from the web bundle; rebuilt with it.\n"
    << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
    << "#include \"description/asset_table.hpp\"\n\n";
  if (!bin.empty()) {
    c << "extern \"C\" const std::uint8_t " << blob << "[" << bin.size() << "];\n\n";
  }
  c << "namespace pexil::description {\nnamespace {\n\n";
  if (model.files.empty()) {
    c << "constexpr std::span<const StoredAsset> kEntries{};\n";
  } else {
    c << "constexpr StoredAsset kEntries[] = {\n";
    for (std::size_t i = 0; i < model.files.size(); ++i) {
      const EmbeddedFile& file = model.files[i];
      c << "    {" << cpp_literal(file.key) << ", {" << blob << " + " << offsets[i] << ", "
        << file.stored.size() << "}, " << file.size << "},\n";
    }
    c << "};\n";
  }
  if (model.global_hashes.empty()) {
    c << "constexpr std::span<const std::string_view> kGlobalHashes{};\n";
  } else {
    c << "constexpr std::string_view kGlobalHashes[] = {\n";
    for (const std::string& hash : model.global_hashes) {
      c << "    " << cpp_literal(hash) << ",\n";
    }
    c << "};\n";
  }
  // page_number advances for every page, including pages without hashes, so kPageN belongs to the
  // N-th page of page_hashes, and the loop that writes kPages numbers the same way to refer to it.
  std::size_t page_number = 0;
  for (const auto& [page, hashes] : model.page_hashes) {
    if (!hashes.empty()) {
      c << "constexpr std::string_view kPage" << page_number << "[] = {\n";
      for (const std::string& hash : hashes) {
        c << "    " << cpp_literal(hash) << ",\n";
      }
      c << "};\n";
    }
    ++page_number;
  }
  if (model.page_hashes.empty()) {
    c << "constexpr std::span<const PageHashes> kPages{};\n";
  } else {
    c << "constexpr PageHashes kPages[] = {\n";
    page_number = 0;
    for (const auto& [page, hashes] : model.page_hashes) {
      c << "    {" << cpp_literal(page) << ", ";
      if (hashes.empty()) {
        c << "{}";
      } else {
        c << "kPage" << page_number;
      }
      c << "},\n";
      ++page_number;
    }
    c << "};\n";
  }
  c << "constexpr std::uint32_t kSlots[] = {";
  std::vector<std::uint32_t> slots = build_slots(model.files);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    c << (i % 16 == 0 ? "\n    " : " ") << slots[i] << ",";
  }
  c << "\n};\n\n}  // namespace\n\n"
    << "AssetTable " << names.function << "() {\n"
    << "  return AssetTable(kEntries, kGlobalHashes, kPages, kSlots);\n"
    << "}\n\n}  // namespace pexil::description\n";
  write_file(names.dir / (names.name + ".cpp"), c.str());
}

}  // namespace pexil::embed
