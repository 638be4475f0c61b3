#pragma once
// Bytes from the operating system's random source (getentropy).

#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace pexil::net {

// Fills `out`, asking the system for at most 256 bytes at a time. Fails with the system's
// error text.
Result<void> fill_random(std::span<std::uint8_t> out);

}  // namespace pexil::net
