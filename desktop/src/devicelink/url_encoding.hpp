#pragma once
// The percent-encoding of the link address and the decoding of the query that the browser
// brings back to the loopback listener.

#include <optional>
#include <string>
#include <string_view>

namespace pexil::devicelink {

// Percent-encodes every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~", with upper-case
// hexadecimal digits.
std::string urlencode(std::string_view text);

// The decoded value of the first `name=value` piece of the query whose name is `name`
// exactly, or none. Decoding turns "+" into a space, then every "%" followed by two
// hexadecimal digits into its byte; the result is read as UTF-8 with each invalid sequence
// replaced by U+FFFD.
std::optional<std::string> param(std::string_view query, std::string_view name);

}  // namespace pexil::devicelink
