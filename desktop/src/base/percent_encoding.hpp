#pragma once
// Percent-encoding of URL text (RFC 3986 section 2.1), both ways. The decoders hand back
// bytes, not necessarily UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace pexil {

// Every byte but the unreserved characters (A-Z, a-z, 0-9, "-", ".", "_" and "~") as "%"
// and two upper-case hexadecimal digits; a space too becomes "%20".
std::string percent_encode(std::string_view bytes);

// Every "%" followed by two hexadecimal digits (either case) becomes the byte they spell;
// any other "%" stays as it is. A decoded byte is never decoded again.
std::string percent_decode(std::string_view text);

// A name or value of the HTML form encoding (application/x-www-form-urlencoded): as
// percent_decode, and a "+" is a space.
std::string form_decode(std::string_view text);

// As percent_decode, but none when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace pexil
