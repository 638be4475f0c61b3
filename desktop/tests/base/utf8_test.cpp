#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace pexil {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string replacements(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += kReplacement;
  }
  return text;
}

// Each case with what both replacements make of it: one U+FFFD per maximal subpart (as the
// device link shows query values) and one per byte (as the router shows command names).
TEST(Utf8, ValidatesAndRepairsByteSequences) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string per_subpart;
    std::string per_byte;
  };
  const std::string ascii(40, 'a');  // longer than a wide block, so the scan passes it
  const Case cases[] = {
      {"", true, "", ""},
      {"plain", true, "plain", "plain"},
      {std::string("a\0b\x01", 4), true, std::string("a\0b\x01", 4), std::string("a\0b\x01", 4)},
      {"\xC3\xA9", true, "\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x9C\x93", true, "\xE2\x9C\x93", "\xE2\x9C\x93"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xC0\xAF", false, replacements(2), replacements(2)},               // overlong
      {"\xE0\x80\x80", false, replacements(3), replacements(3)},
      {"\xF0\x8F\xBF\xBF", false, replacements(4), replacements(4)},
      {"\xED\xA0\x80", false, replacements(3), replacements(3)},  // a surrogate
      {"\xF4\x90\x80\x80", false, replacements(4), replacements(4)},
      {"\xF5\x80\x80\x80", false, replacements(4), replacements(4)},
      {"a\xE2\x82", false, "a" + replacements(1), "a" + replacements(2)},  // cut short at the end
      {"\xE2\x82(", false, replacements(1) + "(", replacements(2) + "("},
      {"\xF0\x9F\x98(", false, replacements(1) + "(", replacements(3) + "("},
      {"\xF0\x9F\x98", false, replacements(1), replacements(3)},
      {"\xE2\x28\xA1", false, replacements(1) + "(" + replacements(1),
       replacements(1) + "(" + replacements(1)},
      {"\x80", false, replacements(1), replacements(1)},
      {"\xFF\xFE", false, replacements(2), replacements(2)},
      {"mesh\xFF\xC0\x80_x\xE2\x9C", false, "mesh" + replacements(3) + "_x" + replacements(1),
       "mesh" + replacements(3) + "_x" + replacements(2)},
      {ascii + "\xC3\xA9" + ascii, true, ascii + "\xC3\xA9" + ascii, ascii + "\xC3\xA9" + ascii},
      {ascii + "\xC3" + ascii, false, ascii + replacements(1) + ascii,
       ascii + replacements(1) + ascii},
      {ascii + "\xE6\x97\xA5\xE6\x9C", false, ascii + "\xE6\x97\xA5" + replacements(1),
       ascii + "\xE6\x97\xA5" + replacements(2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(replace_invalid_utf8(c.bytes, Utf8Replacement::kPerMaximalSubpart), c.per_subpart)
        << c.bytes;
    EXPECT_EQ(replace_invalid_utf8(c.bytes, Utf8Replacement::kPerByte), c.per_byte) << c.bytes;
  }
}

// Whatever the bytes, both repairs give valid UTF-8 that keeps every well-formed sequence:
// repairing it again changes nothing.
TEST(Utf8, RepairedTextIsValidAndStaysAsItIs) {
  std::string every_pair;
  for (int first = 0x80; first <= 0xFF; ++first) {
    for (int second : {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF}) {
      every_pair += static_cast<char>(first);
      every_pair += static_cast<char>(second);
      every_pair += "\x80\xBF";
    }
  }
  for (auto replacement : {Utf8Replacement::kPerMaximalSubpart, Utf8Replacement::kPerByte}) {
    const std::string repaired = replace_invalid_utf8(every_pair, replacement);
    EXPECT_TRUE(is_valid_utf8(repaired));
    EXPECT_EQ(replace_invalid_utf8(repaired, replacement), repaired);
  }
}

}  // namespace
}  // namespace pexil
