#include "mesh/utf8.hpp"

#include "mesh/byte_scan.hpp"

namespace pexil::mesh {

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

}  // namespace pexil::mesh
