// Semantic versions (semver.org 2.0.0) as the package information carries them.
#include <charconv>

#include "description/description.hpp"

namespace pexil::description {
namespace {

// Letters, digits and hyphen, tested by ASCII ranges so the locale plays no part.
bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated non-empty identifiers; numeric ones of the pre-release part may not have a
// leading zero.
bool valid_identifiers(std::string_view s, bool numeric_leading_zero_allowed) {
  // An empty part after "-" or "+" fails, so "1.2.3-" and "1.2.3+" are refused.
  if (s.empty()) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // With no dot left, npos as the length takes the rest of the text.
    std::string_view part = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) {
      return false;
    }
    for (char c : part) {
      if (!is_identifier_char(c)) {
        return false;
      }
    }
    // Only pre-release numbers forbid leading zeros: "1.0.0-01" fails while "1.0.0+01" passes.
    if (!numeric_leading_zero_allowed && all_digits(part) && part.size() > 1 && part[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) {
    return false;
  }
  // from_chars reports values beyond 64 bits as out of range, so an overlong number is refused
  // rather than wrapped.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view rest = text;
  // Build metadata is cut off first at the first "+", so a hyphen inside it is not taken for a
  // pre-release: "1.0.0+a-b" has no pre-release.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, true)) {
      return fail("invalid build metadata in version \"" + std::string(text) + "\"");
    }
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // The first remaining "-" starts the pre-release and later hyphens belong to it, as in
  // "1.0.0-rc-1".
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, false)) {
      return fail("invalid pre-release in version \"" + std::string(text) + "\"");
    }
    version.pre = std::string(pre);
    rest = rest.substr(0, dash);
  }
  std::size_t first = rest.find('.');
  std::size_t second = first == std::string_view::npos ? first : rest.find('.', first + 1);
  if (second == std::string_view::npos || !parse_number(rest.substr(0, first), version.major) ||
      !parse_number(rest.substr(first + 1, second - first - 1), version.minor) ||
      !parse_number(rest.substr(second + 1), version.patch)) {
    return fail("invalid version \"" + std::string(text) + "\"");
  }
  return version;
}

}  // namespace pexil::description
