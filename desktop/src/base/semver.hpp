#pragma once
// Semantic versions as SemVer 2.0.0 defines them: strict parsing, canonical text and the
// precedence order, with build metadata breaking ties that precedence leaves open.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace pexil {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // without the "-"
  std::string build;  // without the "+"
};

// Reads exactly "MAJOR.MINOR.PATCH[-PRE][+BUILD]": no leading zeros in numeric parts (build
// metadata excepted), non-empty identifiers of [0-9A-Za-z-], numbers within 64 bits.
Result<SemVer> parse_semver(std::string_view text);

// Removes every leading "v", as release manifests and signed-version fields may carry one.
std::string_view strip_leading_v(std::string_view text);

// major.minor.patch, then "-" and the pre-release, then "+" and the build metadata.
std::string to_text(const SemVer& version);

// Negative, zero or positive. Pre-releases rank below their release; only when everything
// else is equal does the build metadata decide, compared like pre-release identifiers, a
// version without build metadata first.
int compare(const SemVer& a, const SemVer& b);

}  // namespace pexil
