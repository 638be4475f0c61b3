// Reading a file from the asset table (get, and the whole asset-scheme answer) against the
// floor: the raw brotli decoder on the same stored stream into a buffer made ready before
// the loop. Cases: the largest and the smallest file of the program's table, and a
// stand-in of the client's largest script (about 2.6 MB of JavaScript-like text) stored
// the way the build stores it.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "description/description.hpp"
#include "embed.hpp"
#include "shell/asset_protocol.hpp"

namespace {

using pexil::description::AssetTable;
using pexil::description::Description;
using pexil::description::StoredAsset;

void raw_decoder(benchmark::State& state, const StoredAsset* entry) {
  std::vector<std::uint8_t> out(entry->size);
  for (auto _ : state) {
    std::size_t decoded = out.size();
    BrotliDecoderResult r =
        BrotliDecoderDecompress(entry->stored.size(), entry->stored.data(), &decoded, out.data());
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry->size));
}

void table_get(benchmark::State& state, const AssetTable* table, const StoredAsset* entry) {
  for (auto _ : state) {
    auto bytes = table->get(entry->path);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry->size));
}

void serve(benchmark::State& state, const Description* description, const StoredAsset* entry) {
  for (auto _ : state) {
    pexil::shell::AssetResponse r = pexil::shell::serve_asset(*description, entry->path);
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry->size));
}

// Code-like text: identifiers, keywords and punctuation drawn with a fixed seed, so that it
// compresses about as well as minified JavaScript does.
std::string script_like_text(std::size_t size) {
  static const char* const kWords[] = {
      "function", "return", "const",  "let",     "this.", "=>",     "if(",    "else",
      "for(",     "null",   "true",   "false",   "new ",  "typeof", "async ", "await ",
      "editor",   "model",  "range",  "token",   "line",  "column", "value",  "length",
      "push(",    "map(",   "filter", "reduce(", "{",     "}",      "(",      ")",
      ";",        ",",      ".",      "=",       "===",   "!==",    "+",      "-"};
  std::mt19937 rng(2026);
  std::string text;
  text.reserve(size + 32);
  while (text.size() < size) {
    text += kWords[rng() % std::size(kWords)];
    if (rng() % 5 == 0) {
      text += "_" + std::to_string(rng() % 4096);
    }
  }
  text.resize(size);
  return text;
}

struct Synthetic {
  std::vector<std::uint8_t> stream;
  StoredAsset entry;
  AssetTable table;
  Description description;
};

}  // namespace

int main(int argc, char** argv) {
  static const Description program =
      pexil::description::build_description(pexil::description::compiled_asset_table());
  std::span<const StoredAsset> entries = program.assets.entries();
  if (entries.empty()) {
    return 1;
  }
  auto by_size = [](const StoredAsset& a, const StoredAsset& b) { return a.size < b.size; };
  const StoredAsset* largest = &*std::max_element(entries.begin(), entries.end(), by_size);
  const StoredAsset* smallest = &*std::min_element(entries.begin(), entries.end(), by_size);

  static Synthetic synthetic;
  const std::string text = script_like_text(2'647'067);
  synthetic.stream =
      pexil::embed::compress({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 9);
  synthetic.entry = {"/assets/editor.api-standin.js", synthetic.stream, text.size()};
  synthetic.table = AssetTable({&synthetic.entry, 1}, program.assets.global_hashes(), {});
  synthetic.description = program;
  synthetic.description.assets = synthetic.table;

  struct Case {
    std::string name;
    const StoredAsset* entry;
    const AssetTable* table;
    const Description* description;
  };
  const Case cases[] = {
      {"largest " + std::string(largest->path), largest, &program.assets, &program},
      {"smallest " + std::string(smallest->path), smallest, &program.assets, &program},
      {"standin " + std::string(synthetic.entry.path), &synthetic.entry, &synthetic.table,
       &synthetic.description},
  };
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(("raw_decoder/" + c.name).c_str(), raw_decoder, c.entry);
    benchmark::RegisterBenchmark(("table_get/" + c.name).c_str(), table_get, c.table, c.entry);
    benchmark::RegisterBenchmark(("serve_asset/" + c.name).c_str(), serve, c.description, c.entry);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
