#pragma once
// Percent-decoding of URL text (RFC 3986 section 2.1).

#include <string>
#include <string_view>

namespace pexil {

// The value of a hexadecimal digit in either case, or -1.
int hex_digit_value(char c);

// Every "%" followed by two hexadecimal digits becomes the byte they spell; any other "%"
// stays as it is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace pexil
