#pragma once
// SHA-256, Base64 (standard and URL-safe), hexadecimal and the comparison of secrets,
// through libsodium.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace pexil::net {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::span<const std::uint8_t> bytes);
Sha256 sha256(std::string_view text);

// RFC 4648 section 4, padded with "=".
std::string base64(std::span<const std::uint8_t> bytes);
// RFC 4648 section 5 without padding.
std::string base64url(std::span<const std::uint8_t> bytes);
// Standard alphabet, padding required; fails with a text naming the problem.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Two lowercase hexadecimal digits for each byte.
std::string hex(std::span<const std::uint8_t> bytes);

// Whether both texts are the same, in a time that does not tell how much of a guessed secret
// was right (only whether its length was).
bool same_secret(std::string_view a, std::string_view b);

}  // namespace pexil::net
