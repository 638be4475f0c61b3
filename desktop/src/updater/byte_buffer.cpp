/*
 * Keeps the downloaded bytes in one anonymous private mapping sized in whole 2 MiB steps. reserve
 * creates the mapping or grows it with mremap, which may move it, and append at least doubles the
 * capacity whenever room runs out. A move hands the mapping over and leaves the source empty; both
 * the destructor and move assignment unmap using capacity_, the mapped length.
 */
#include "updater/byte_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pexil::updater {
namespace {

constexpr std::size_t kLargePage = 2 * 1024 * 1024;
constexpr std::size_t kSmallestMapping = 1024 * 1024;

std::size_t rounded_up(std::size_t value) {
  // Rounds up to a whole large page: 5 MiB becomes 6 MiB, and exactly 2 MiB stays 2 MiB.
  return (value + kLargePage - 1) / kLargePage * kLargePage;
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    if (data_) {
      munmap(data_, capacity_);
    }
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  if (data_) {
    munmap(data_, capacity_);
  }
}

Result<void> ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) {
    return {};
  }
  // No mapping is smaller than 1 MiB before rounding: reserve(1) maps 2 MiB, and reserve(3000000)
  // maps 4 MiB.
  const std::size_t mapped = rounded_up(std::max(capacity, kSmallestMapping));
  void* region =
      data_ ? mremap(data_, capacity_, mapped, MREMAP_MAYMOVE)
            : mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) {
    return fail(os_error_text(errno));
  }
  // Only a hint: without large pages the buffer works the same.
  madvise(region, mapped, MADV_HUGEPAGE);
  data_ = region;
  capacity_ = mapped;
  return {};
}

Result<void> ByteBuffer::append(std::span<const char> bytes) {
  // The room check subtracts instead of adding, so size_ plus the new bytes cannot wrap here;
  // capacity_ is never below size_.
  if (bytes.size() > capacity_ - size_) {
    if (bytes.size() > SIZE_MAX / 2 - size_) {
      return fail(os_error_text(ENOMEM));
    }
    // With capacity 2 MiB full and 10 more bytes, this asks for 4 MiB, so many small appends cause
    // only a few remaps.
    if (auto grown = reserve(std::max(size_ + bytes.size(), capacity_ * 2)); !grown) {
      return grown;
    }
  }
  std::memcpy(static_cast<char*>(data_) + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return {};
}

}  // namespace pexil::updater
