#pragma once
// Semantic versions as SemVer 2.0.0 defines them: strict parsing, canonical text and the
// precedence order, with build metadata breaking ties that precedence leaves open.

#include <optional>
#include <string>
#include <string_view>

#include "description/description.hpp"

namespace pexil::updater {

using description::SemVer;

// Parses exactly major.minor.patch[-pre][+build] with the package information's parser;
// nullopt for anything else (leading zeros, empty identifiers, numbers beyond 64 bits).
std::optional<SemVer> parse_semver(std::string_view text);

// Removes every leading "v", as release manifests and signed-version fields may carry one.
std::string_view strip_leading_v(std::string_view text);

// major.minor.patch, then "-" and the pre-release, then "+" and the build metadata.
std::string to_text(const SemVer& version);

// Negative, zero or positive. Pre-releases rank below their release; only when everything
// else is equal does the build metadata decide, compared like pre-release identifiers, a
// version without build metadata first.
int compare(const SemVer& a, const SemVer& b);

}  // namespace pexil::updater
