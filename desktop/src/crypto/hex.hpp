#pragma once
// Hexadecimal text of bytes, through libsodium.

#include <cstdint>
#include <span>
#include <string>

namespace pexil::crypto {

// Two lowercase hexadecimal digits for each byte.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace pexil::crypto
