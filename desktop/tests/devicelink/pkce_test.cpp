/*
 * Checks the device link's PKCE helpers. b64url encodes bytes in the URL-safe alphabet without
 * padding. random_b64 fills a buffer from an EntropySource in draws of at most 256 bytes and
 * encodes it. Pkce::create draws a 64-byte verifier and then a 16-byte state, and derives the
 * challenge from the verifier. The sources are lambdas, so tests can count the draws, fill fixed
 * bytes or fail; the system source is used only where sizes, alphabet and uniqueness matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/sha256.hpp"
#include "devicelink/pkce.hpp"

namespace pexil::devicelink {
namespace {

// True when every character is in the base64url alphabet; an empty text also gives true, since
// all_of over nothing holds.
bool is_base64url(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

TEST(B64url, UsesTheUrlSafeAlphabetWithoutPadding) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // Worked case: 0xFB is 11111011, so its first six bits 111110 give index 62, which is '-' in
  // this alphabet, and its last two bits padded with zeros give 110000, index 48, 'w'; no '='
  // follows. Four bytes make one full group plus two leftover characters.
  const Case cases[] = {
      {{}, ""},
      {{0xFB}, "-w"},
      {{0xFB, 0xFF}, "-_8"},
      {{0xFB, 0xFF, 0xBF}, "-_-_"},
      {{'f', 'o', 'o', 'b'}, "Zm9vYg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b64url(c.bytes), c.text);
  }
}

TEST(RandomB64, AsksForAtMost256BytesACallAndEncodesThemAll) {
  struct Case {
    std::size_t n;
    std::size_t characters;
    std::vector<std::size_t> calls;
  };
  // The character count is ceil(4n/3) with no padding: 16 bytes are five full groups of three (20
  // characters) plus one byte (2 more), so 22. The 600 bytes are drawn as 256, 256 and the
  // remaining 88, and n = 0 draws nothing.
  const Case cases[] = {
      {0, 0, {}},     {1, 2, {1}},       {16, 22, {16}},
      {64, 86, {64}}, {256, 342, {256}}, {600, 800, {256, 256, 88}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> calls;
    // Records the size of each span it is asked to fill, so the draw pattern can be compared with
    // the case.
    const EntropySource counting = [&](std::span<std::uint8_t> out) -> Result<void> {
      calls.push_back(out.size());
      std::fill(out.begin(), out.end(), std::uint8_t{0xAB});
      return {};
    };
    const auto text = random_b64(c.n, counting);
    ASSERT_TRUE(text.ok()) << c.n;
    EXPECT_EQ(text->size(), c.characters) << c.n;
    EXPECT_EQ(calls, c.calls) << c.n;
  }
}

TEST(RandomB64, PassesOnTheRandomSourcesFailure) {
  const EntropySource broken = [](std::span<std::uint8_t>) -> Result<void> {
    return fail("Function not implemented (os error 38)");
  };
  // The source's error text must come back as the result's error unchanged.
  const auto text = random_b64(16, broken);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Function not implemented (os error 38)");
}

// The sizes follow from the byte counts: a 64-byte verifier encodes to 86 characters, the 32-byte
// SHA-256 to 43 and a 16-byte state to 22. The challenge hashes the verifier's characters, not the
// bytes they were made from.
TEST(Pkce, ChallengeIsTheB64urlOfTheVerifiersSha256) {
  const auto pkce = Pkce::create(system_entropy());
  ASSERT_TRUE(pkce.ok()) << pkce.error();
  EXPECT_EQ(pkce->verifier.size(), 86u);
  EXPECT_EQ(pkce->challenge.size(), 43u);
  EXPECT_EQ(pkce->state.size(), 22u);
  EXPECT_TRUE(is_base64url(pkce->verifier));
  EXPECT_TRUE(is_base64url(pkce->challenge));
  EXPECT_TRUE(is_base64url(pkce->state));
  EXPECT_EQ(pkce->challenge, crypto::base64url(crypto::sha256(std::string_view(pkce->verifier))));
}

TEST(Pkce, MakesTheVerifierFirstThenTheState) {
  // A source that counts up lets the order of the draws show in the texts.
  std::uint8_t next = 0;
  const EntropySource counting = [&](std::span<std::uint8_t> out) -> Result<void> {
    for (auto& byte : out) {
      byte = next++;
    }
    return {};
  };
  const auto pkce = Pkce::create(counting);
  ASSERT_TRUE(pkce.ok());
  // With the counting source the verifier must be bytes 0 to 63 and the state bytes 64 to 79; any
  // other draw order or size would shift these values.
  std::vector<std::uint8_t> first(64);
  std::vector<std::uint8_t> then(16);
  for (std::size_t i = 0; i < 64; ++i) {
    first[i] = static_cast<std::uint8_t>(i);
  }
  for (std::size_t i = 0; i < 16; ++i) {
    then[i] = static_cast<std::uint8_t>(64 + i);
  }
  EXPECT_EQ(pkce->verifier, crypto::base64url(first));
  EXPECT_EQ(pkce->state, crypto::base64url(then));
}

// Two records from the system source must differ in both fields; equal values would mean the draws
// repeat.
TEST(Pkce, TwoRecordsShareNothing) {
  const auto one = Pkce::create(system_entropy());
  const auto two = Pkce::create(system_entropy());
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_NE(one->verifier, two->verifier);
  EXPECT_NE(one->state, two->state);
}

}  // namespace
}  // namespace pexil::devicelink
