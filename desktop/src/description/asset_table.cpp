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

constexpr std::size_t kLargestReservation = std::size_t{256} << 20;
constexpr std::size_t kSmallFile = 64 * 1024;

}  // namespace

namespace {

// Whether the stream ended exactly at the end of the stored bytes with the recorded length.
// Bytes after the end of the stream, or another length, mean the stored data is not the
// file.
bool ended_cleanly(std::size_t available_in, bool known, std::size_t produced,
                   std::size_t expected_size) {
  return available_in == 0 && (!known || produced == expected_size);
}

// Small files of known length: decoded straight into a buffer of that length, which costs
// less than taking the output piece by piece.
std::optional<std::vector<std::uint8_t>> decode_into_buffer(BrotliDecoderState* decoder,
                                                            std::span<const std::uint8_t> stored,
                                                            std::size_t expected_size) {
  std::vector<std::uint8_t> out(expected_size);
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t available_out = out.size();
  std::uint8_t* next_out = out.data();
  BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in,
                                                             &available_out, &next_out, nullptr);
  // Anything but success (more output wanted, more input wanted, an error) is a failure.
  if (result != BROTLI_DECODER_RESULT_SUCCESS ||
      !ended_cleanly(available_in, true, out.size() - available_out, expected_size)) {
    return std::nullopt;
  }
  return out;
}

// Large files, and files of unknown length: the decoder keeps its output in its own
// window; taking it from there appends each piece once, without first filling the result
// with zeros.
std::optional<std::vector<std::uint8_t>> decode_taking_output(BrotliDecoderState* decoder,
                                                              std::span<const std::uint8_t> stored,
                                                              std::size_t expected_size) {
  const bool known = expected_size != kUnknownSize;
  std::vector<std::uint8_t> out;
  if (known) {
    // A recorded length is only a promise until the stream proves it, so a wild one does
    // not get to reserve wild amounts.
    out.reserve(std::min(expected_size, kLargestReservation));
  }
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  while (true) {
    std::size_t available_out = 0;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in,
                                                               &available_out, nullptr, nullptr);
    while (BrotliDecoderHasMoreOutput(decoder)) {
      std::size_t size = 0;
      const std::uint8_t* piece = BrotliDecoderTakeOutput(decoder, &size);
      if (known && size > expected_size - out.size()) {
        return std::nullopt;
      }
      out.insert(out.end(), piece, piece + size);
    }
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (!ended_cleanly(available_in, known, out.size(), expected_size)) {
          return std::nullopt;
        }
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream was cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress_stream(std::span<const std::uint8_t> stored,
                                                           std::size_t expected_size) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return std::nullopt;
  }
  if (expected_size <= kSmallFile) {
    return decode_into_buffer(decoder.get(), stored, expected_size);
  }
  return decode_taking_output(decoder.get(), stored, expected_size);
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
