#include "description/asset_table.hpp"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

#include "description/asset_key_hash.hpp"

namespace pexil::description {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// Tables whose entries do not record their length start from this and grow.
constexpr std::size_t kFirstChunk = 64 * 1024;

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress_stream(std::span<const std::uint8_t> stored,
                                                           std::size_t expected_size) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return std::nullopt;
  }
  const bool known = expected_size != kUnknownSize;
  std::vector<std::uint8_t> out(known ? expected_size : kFirstChunk);
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t produced = 0;
  while (true) {
    std::size_t available_out = out.size() - produced;
    std::uint8_t* next_out = out.data() + produced;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream, or a length other than the recorded one, mean
        // the stored data is not the file.
        if (available_in != 0 || (known && produced != expected_size)) {
          return std::nullopt;
        }
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        if (known) {
          return std::nullopt;
        }
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream was cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

const StoredAsset* AssetTable::find(std::string_view path) const {
  if (!slots_.empty()) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(asset_path_hash(path)) & mask;
    for (std::size_t probes = 0; probes < slots_.size(); ++probes) {
      const std::uint32_t index = slots_[slot];
      if (index == 0 || index > entries_.size()) {
        return nullptr;
      }
      const StoredAsset& entry = entries_[index - 1];
      if (entry.path == path) {
        return &entry;
      }
      slot = (slot + 1) & mask;
    }
    return nullptr;
  }
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const StoredAsset& entry) { return entry.path == path; });
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  const StoredAsset* entry = find(path);
  if (entry == nullptr) {
    return std::nullopt;
  }
  return decompress_stream(entry->stored, entry->size);
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view page_path) const {
  std::vector<std::string> hashes(global_hashes_.begin(), global_hashes_.end());
  for (const PageHashes& page : page_hashes_) {
    if (page.page == page_path) {
      hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
      break;
    }
  }
  return hashes;
}

}  // namespace pexil::description
