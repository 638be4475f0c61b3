#include "base/utf8.hpp"

#include <cstring>

#include "base/byte_scan.hpp"

namespace pexil {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the maximal subpart of the ill-formed sequence at `p`. A prefix could begin
// a well-formed sequence exactly when its missing bytes, filled in with 0x80, complete one:
// only the byte after the lead has a narrower range than 0x80 to 0xBF, and it is never
// missing from the prefixes looked at here.
std::size_t maximal_subpart_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  if (lead < 0xC2 || lead > 0xF4) {
    return 1;
  }
  const std::size_t full = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  const auto available = static_cast<std::size_t>(end - p);
  std::size_t length = 1;
  // The whole sequence is ill-formed, so its subpart is shorter than `full`.
  while (length + 1 < full && length + 1 <= available) {
    unsigned char completed[4] = {0x80, 0x80, 0x80, 0x80};
    std::memcpy(completed, p, length + 1);
    if (utf8_sequence_length(completed, completed + full) != full) {
      break;
    }
    ++length;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    p += ascii_run(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end));
    // Text in other scripts: check sequence after sequence before looking for ASCII again.
    while (p < end && *p >= 0x80) {
      const std::size_t length = utf8_sequence_length(p, end);
      if (length == 0) {
        return false;
      }
      p += length;
    }
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes, Utf8Replacement replacement) {
  std::string text;
  text.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const std::size_t length = utf8_sequence_length(p, end);
    if (length != 0) {
      text.append(reinterpret_cast<const char*>(p), length);
      p += length;
      continue;
    }
    text += kReplacementCharacter;
    p += replacement == Utf8Replacement::kPerByte ? 1 : maximal_subpart_length(p, end);
  }
  return text;
}

}  // namespace pexil
