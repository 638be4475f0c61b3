#pragma once
// The download buffer of an installation: one anonymous mapping that holds the whole
// archive. Growing it moves page tables instead of copying bytes, so a download without a
// known size never holds two copies, and large pages (where the system offers them) keep
// the cost of first touching 50 MB of memory small.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace pexil::updater {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Makes room for at least `capacity` bytes in all.
  Result<void> reserve(std::size_t capacity);
  Result<void> append(std::span<const char> bytes);

  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(data_), size_};
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace pexil::updater
