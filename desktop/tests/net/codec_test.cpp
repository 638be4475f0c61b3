// Hexadecimal text and the comparison of secrets.
#include "net/codec.hpp"

#include <gtest/gtest.h>

namespace pexil::net {
namespace {

// Each byte becomes exactly two lowercase digits, high digit first, so leading zeros are kept:
// 0x0f gives "0f". An empty vector gives empty text.
TEST(Hex, TwoLowercaseDigitsForEachByte) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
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

// The cases cover a difference in the first or last byte, a length difference in either order, and
// bytes that differ only after an embedded zero. That last case needs the full length of each view
// to count.
TEST(SameSecret, EqualOnlyForTheSameBytesOfTheSameLength) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {"", "", true},
      {"s3cr3t-state", "s3cr3t-state", true},
      {"s3cr3t-state", "S3cr3t-state", false},
      {"s3cr3t-state", "s3cr3t-statE", false},
      {"s3cr3t-state", "s3cr3t-stat", false},
      {"s3cr3t-stat", "s3cr3t-state", false},
      {"", "x", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_secret(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace pexil::net
