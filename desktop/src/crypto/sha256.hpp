/*
 * Declares 32-byte SHA-256 digests of byte spans or of text.
 */
#pragma once
// SHA-256, through libsodium.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace pexil::crypto {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::span<const std::uint8_t> bytes);
// Hashes the text's own bytes.
Sha256 sha256(std::string_view text);

}  // namespace pexil::crypto
