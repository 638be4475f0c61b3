/*
 * Draws random bytes, Base64url-encodes them, and builds the verifier, its SHA-256 challenge and
 * the state from them; any failure of the entropy source ends creation with that source's error.
 */
#include "devicelink/pkce.hpp"

#include <algorithm>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"

namespace pexil::devicelink {
namespace {

constexpr std::size_t kVerifierBytes = 64;
constexpr std::size_t kStateBytes = 16;
// Per-call cap on entropy requests, matching the 256-byte limit stated for EntropySource.
constexpr std::size_t kMostPerCall = 256;

}  // namespace

EntropySource system_entropy() {
  return [](std::span<std::uint8_t> out) { return crypto::fill_random(out); };
}

std::string b64url(std::span<const std::uint8_t> bytes) {
  return crypto::base64url(bytes);
}

Result<std::string> random_b64(std::size_t n, const EntropySource& entropy) {
  std::vector<std::uint8_t> bytes(n);
  std::span<std::uint8_t> rest(bytes);
  while (!rest.empty()) {
    // For n = 600 the source is asked for 256, 256, then 88 bytes; the verifier's 64 bytes take a
    // single call.
    const std::size_t count = std::min(rest.size(), kMostPerCall);
    if (auto filled = entropy(rest.first(count)); !filled) {
      return std::move(filled).take_error();
    }
    rest = rest.subspan(count);
  }
  return b64url(bytes);
}

Result<Pkce> Pkce::create(const EntropySource& entropy) {
  auto verifier = random_b64(kVerifierBytes, entropy);
  if (!verifier) {
    return std::move(verifier).take_error();
  }
  // The challenge hashes the verifier's Base64url characters, not its raw bytes; the 32-byte
  // digest encodes to 43 characters.
  const crypto::Sha256 digest = crypto::sha256(std::string_view(*verifier));
  std::string challenge = b64url(digest);
  auto state = random_b64(kStateBytes, entropy);
  if (!state) {
    return std::move(state).take_error();
  }
  return Pkce{std::move(*verifier), std::move(challenge), std::move(*state)};
}

}  // namespace pexil::devicelink
