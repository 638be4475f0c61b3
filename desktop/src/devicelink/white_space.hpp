#pragma once
// Unicode white space in text that arrives from outside: the browser's request line and the
// host-name tool's output, both checked to be valid UTF-8 first.

#include <string_view>
#include <vector>

namespace pexil::devicelink {

// Unicode white space (the White_Space property) trimmed from both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// Valid UTF-8 split at runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace pexil::devicelink
