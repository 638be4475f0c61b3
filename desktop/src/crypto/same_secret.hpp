#pragma once
// The comparison of secrets, through libsodium.

#include <string_view>

namespace pexil::crypto {

// Whether both texts are the same, in a time that does not tell how much of a guessed secret
// was right (only whether its length was).
bool same_secret(std::string_view a, std::string_view b);

}  // namespace pexil::crypto
