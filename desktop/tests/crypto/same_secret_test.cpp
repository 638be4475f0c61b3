/*
 * Checks that same_secret is true only when both texts have the same length and the same bytes,
 * including empty texts and texts holding a NUL.
 */
#include "crypto/same_secret.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace pexil::crypto {
namespace {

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
}  // namespace pexil::crypto
