#pragma once
// UTF-8 checks and repairs for text that arrives from outside: the browser's request line,
// decoded query values and the host-name tool's output.

#include <string>
#include <string_view>
#include <vector>

namespace pexil::devicelink {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence (its longest valid-looking prefix) replaced by
// one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Unicode white space (the White_Space property) trimmed from both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// Valid UTF-8 split at runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace pexil::devicelink
