#pragma once
// UTF-8 validation shared by the line reader (a non-UTF-8 line is a read error) and the
// frame classifier (JSON strings must be valid text).

#include <cstddef>
#include <string_view>

namespace pexil::mesh {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `p`, or 0 when the
// bytes there are not one: overlong forms, encoded surrogates and code points above
// U+10FFFF are rejected, as are sequences cut off by `end`.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end);

bool is_valid_utf8(std::string_view text);

}  // namespace pexil::mesh
