#pragma once
// The proof-key record of one device-link attempt (PKCE, RFC 7636, method S256).

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.hpp"

namespace pexil::devicelink {

// Fills the span from the system's random source; asked for at most 256 bytes a call.
// Fails with the system's error text.
using EntropySource = std::function<Result<void>(std::span<std::uint8_t>)>;

// getentropy, through the shared random helper.
EntropySource system_entropy();

// Unpadded Base64url (RFC 4648 section 5).
std::string b64url(std::span<const std::uint8_t> bytes);

// `n` random bytes as unpadded Base64url, asking `entropy` for at most 256 bytes at a time.
Result<std::string> random_b64(std::size_t n, const EntropySource& entropy);

struct Pkce {
  std::string verifier;   // 64 random bytes, 86 characters
  std::string challenge;  // b64url(SHA-256 of the verifier's characters), 43 characters
  std::string state;      // 16 random bytes, 22 characters

  // Makes the verifier, then the challenge from it, then the state.
  static Result<Pkce> create(const EntropySource& entropy);
};

}  // namespace pexil::devicelink
