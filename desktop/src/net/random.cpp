#include "net/random.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pexil::net {

Result<void> fill_random(std::span<std::uint8_t> out) {
  constexpr std::size_t kMostPerCall = 256;  // getentropy refuses larger requests
  while (!out.empty()) {
    std::size_t n = std::min(out.size(), kMostPerCall);
    if (getentropy(out.data(), n) != 0) {
      return fail(os_error_text(errno));
    }
    out = out.subspan(n);
  }
  return {};
}

}  // namespace pexil::net
