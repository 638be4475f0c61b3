/*
 * Encodes bytes as hex text with libsodium's encoder.
 */
#include "crypto/hex.hpp"

#include <sodium.h>

namespace pexil::crypto {

std::string hex(std::span<const std::uint8_t> bytes) {
  // Room for two digits per byte plus the encoder's trailing NUL.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();  // the encoder's terminating NUL
  return out;
}

}  // namespace pexil::crypto
