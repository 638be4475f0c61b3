/*
 * Checks that trim_white_space and split_white_space treat Unicode white space, such as no-break
 * space, ideographic space and line separator, like ASCII spaces, and that runs of it make no
 * empty pieces.
 */
#include <gtest/gtest.h>

#include "devicelink/white_space.hpp"

namespace pexil::devicelink {
namespace {

TEST(WhiteSpace, TrimsAndSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\nbox one\r\n"), "box one");
  EXPECT_EQ(trim_white_space("\u00A0\u3000name\u2028"), "name");
  EXPECT_EQ(trim_white_space(" \n\t "), "");
  const auto pieces = split_white_space("  GET \t /cb?x=1\u00A0HTTP/1.1\r\n");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "GET");
  EXPECT_EQ(pieces[1], "/cb?x=1");
  EXPECT_EQ(pieces[2], "HTTP/1.1");
}

}  // namespace
}  // namespace pexil::devicelink
