/*
 * Compares two texts: lengths first, then contents through libsodium's constant-time comparison.
 */
#include "crypto/same_secret.hpp"

#include <sodium.h>

namespace pexil::crypto {

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pexil::crypto
