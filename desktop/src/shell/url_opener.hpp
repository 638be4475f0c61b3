#pragma once
// The URL opener: hands an address to the system's default handler (GIO's default
// application for the address's scheme).

#include <string_view>

#include "base/result.hpp"

namespace pexil::shell {

// Returns when the handler has taken the address, or with the handler's error text.
Result<void> open_with_default_handler(std::string_view address);

}  // namespace pexil::shell
