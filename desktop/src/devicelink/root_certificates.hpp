#pragma once
// The root certificates that the token exchange trusts: Debian's ca-certificates bundle,
// built into the program so that the exchange does not depend on the trust store of the
// machine it runs on.

#include <string_view>

namespace pexil::devicelink {

// PEM text of every built-in root certificate.
std::string_view builtin_root_certificates();

}  // namespace pexil::devicelink
