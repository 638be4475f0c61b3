/*
 * Checks sha256 against known digests, for both the string_view and byte-span overloads, which
 * must give the same result for the same bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "crypto/sha256.hpp"

namespace pexil::crypto {
namespace {

// High nibble first, so 0xba gives "ba"; 32 digest bytes make 64 hex digits.
std::string hex(const Sha256& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

// FIPS 180-2's examples; text and bytes give the same digest.
TEST(Sha256, DigestsMatchTheStandardsExamples) {
  struct Case {
    std::string text;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(sha256(std::string_view(c.text))), c.digest) << c.text;
    // The same bytes given as a span must give the digest of the string_view overload.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
    EXPECT_EQ(sha256(bytes), sha256(std::string_view(c.text))) << c.text;
  }
}

}  // namespace
}  // namespace pexil::crypto
