#pragma once
// Base64 (standard and URL-safe), through libsodium.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace pexil::crypto {

// RFC 4648 section 4, padded with "=".
std::string base64(std::span<const std::uint8_t> bytes);
// RFC 4648 section 5 without padding.
std::string base64url(std::span<const std::uint8_t> bytes);
// Standard alphabet, padding required; fails with a text naming the problem.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace pexil::crypto
