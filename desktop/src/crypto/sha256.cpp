/*
 * Computes SHA-256 with libsodium; the text form hashes exactly the bytes the span form would.
 */
#include "crypto/sha256.hpp"

#include <sodium.h>

namespace pexil::crypto {

Sha256 sha256(std::span<const std::uint8_t> bytes) {
  Sha256 digest;
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

Sha256 sha256(std::string_view text) {
  // The view's characters are hashed as they stand, with no terminator added.
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace pexil::crypto
