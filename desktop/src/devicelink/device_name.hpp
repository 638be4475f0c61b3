#pragma once
// The name under which this device asks to be linked.

#include <string>

namespace pexil::devicelink {

inline constexpr const char* kFallbackDeviceName = "Pexil desktop";

// Runs `tool` (a name looked up through the search path, or a path) without arguments and
// returns its standard output trimmed of white space, when the tool ran and wrote valid
// UTF-8 that is not blank; "Pexil desktop" otherwise. The exit status and the error output
// are not looked at.
std::string hostname(const std::string& tool = "hostname");

}  // namespace pexil::devicelink
