/*
 * Checks that hex writes each byte as two lowercase digits in order, and nothing for no bytes.
 */
#include "crypto/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pexil::crypto {
namespace {

TEST(Hex, TwoLowercaseDigitsForEachByte) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  // A leading zero is kept, so 0x0f gives "0f" and not "f".
  const Case cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0f, 0xf0}, "0ff0"},
      {{0x3f, 0x9a, 0x0c, 0x7b, 0x12, 0xde}, "3f9a0c7b12de"},
      {{0xff, 0xab, 0x01}, "ffab01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace pexil::crypto
