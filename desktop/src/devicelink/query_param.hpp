#pragma once
// The values of the query that the browser brings back to the loopback listener.

#include <optional>
#include <string>
#include <string_view>

namespace pexil::devicelink {

// The decoded value of the first `name=value` piece of the query whose name is `name`
// exactly, or none. Decoding turns "+" into a space, then every "%" followed by two
// hexadecimal digits into its byte; the result is read as UTF-8 with each invalid sequence
// replaced by U+FFFD.
std::optional<std::string> param(std::string_view query, std::string_view name);

}  // namespace pexil::devicelink
