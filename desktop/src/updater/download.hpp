#pragma once
// The archive download: one GET whose body is collected in memory, reporting each chunk
// as it arrives and once more when the body has ended.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/byte_buffer.hpp"
#include "updater/update_client.hpp"

namespace pexil::updater {

struct DownloadCallbacks {
  // The chunk's length and the total size when the response gives a usable one.
  std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)> on_chunk;
  std::function<void()> on_end;
};

// "Content-Length" as a total: visible decimal digits, optionally after "+", that fit in
// 64 bits; nullopt otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

Result<ByteBuffer> download_archive(const UpdateClient& client, const UpdateRecord& record,
                                    const DownloadCallbacks& callbacks);

// Counts the bytes of one download and turns each callback into a progress payload:
// [count, total or null] per chunk, then [1, 1].
class ProgressCounter {
 public:
  explicit ProgressCounter(std::function<void(const nlohmann::json&)> emit)
      : emit_(std::move(emit)) {}
  DownloadCallbacks callbacks();

 private:
  std::function<void(const nlohmann::json&)> emit_;
  std::uint64_t count_ = 0;
};

}  // namespace pexil::updater
