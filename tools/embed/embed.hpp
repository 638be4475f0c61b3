#pragma once
// The build step that turns the built web bundle into the program's asset table: every
// file one brotli stream keyed by "/" + its relative path, the hash sources of the
// scripts, and the hash sources of each page's inline scripts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::embed {

struct EmbedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct EmbeddedFile {
  std::string key;                   // "/" + path relative to the bundle's root
  std::vector<std::uint8_t> stored;  // one brotli stream
  std::size_t size = 0;              // the file's own length
};

struct AssetModel {
  std::vector<EmbeddedFile> files;                              // in byte order of their keys
  std::vector<std::string> global_hashes;                       // one per ".js" file, in byte order
  std::map<std::string, std::vector<std::string>> page_hashes;  // page key → inline hashes
};

// The policy the shell sends with every page (description/page_policy.hpp).
struct ConfiguredPolicy {
  std::string policy;       // the configuration's "csp" directives joined by "; "
  bool with_hashes = true;  // its "shellPolicyAdditions": the table's hash sources are added
};

struct EmbedOptions {
  int quality = 11;  // brotli quality, 0..11
  unsigned threads = 1;
};

// One brotli stream of `bytes` with a 22-bit window.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes, int quality);

// "'sha256-" + standard padded Base64 of the SHA-256 digest + "'".
std::string hash_source(std::span<const std::uint8_t> bytes);

// The contents of the page's inline script elements (those without a "src" attribute and
// with some content), in document order. Comments are skipped.
std::vector<std::string> inline_scripts(std::string_view html);

// `html` with a Content-Security-Policy meta element holding `policy`, right after the
// charset declaration (or at the start of the head when there is none), so that it comes
// before everything the policy governs. Throws for a page without a head element or with a
// policy element of its own.
std::string with_policy_meta(std::string_view html, std::string_view policy);

// Reads the policy from the application configuration (app.json).
ConfiguredPolicy read_configured_policy(const std::filesystem::path& config);

// Writes into every page (".html") of the bundle at `root` the policy the shell sends with
// it: the configured policy with the global hash sources and the page's own, less what a
// meta element cannot carry. A page holds no script of its own in that element, so the hash
// sources are the same before and after.
void add_page_policies(const std::filesystem::path& root, const ConfiguredPolicy& configured);

// Walks `root` (regular files, following no directory links) and builds the table.
AssetModel build_model(const std::filesystem::path& root, const EmbedOptions& options);

// The open-addressing slot index the table's lookup reads (see AssetTable).
std::vector<std::uint32_t> build_slots(const std::vector<EmbeddedFile>& files);

struct OutputNames {
  std::filesystem::path dir;
  std::string name = "assets";                    // file stem of the generated files
  std::string symbol = "pexil_assets";            // assembler symbol prefix
  std::string function = "compiled_asset_table";  // in namespace pexil::description
};

// Writes <name>.bin (every stream back to back), <name>.S (which places the .bin in
// read-only data with .incbin) and <name>.cpp (the table over it).
void write_outputs(const AssetModel& model, const OutputNames& names);

}  // namespace pexil::embed
