// Semantic versions (semver.org 2.0.0): the package information's own version and the
// versions that release manifests and signatures announce.
#include "base/semver.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace pexil {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// An empty string does not count as digits, so an empty part never parses as a number.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated non-empty identifiers; numeric ones of the pre-release part may not have a
// leading zero.
bool valid_identifiers(std::string_view s, bool numeric_leading_zero_allowed) {
  if (s.empty()) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // For the last part dot is npos, which substr takes as "to the end".
    std::string_view part = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) {
      return false;
    }
    for (char c : part) {
      if (!is_identifier_char(c)) {
        return false;
      }
    }
    // Build metadata passes true, so "+001" is accepted while "-01" is refused; a lone "0" passes
    // either way.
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
  // Leading zeros, signs and spaces are refused before from_chars runs; from_chars then fails on
  // values above 2^64-1, such as "18446744073709551616".
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) {
    return false;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto next = text.find(separator, start);
    // When next is npos, next - start wraps to a huge count and substr takes the rest; an empty
    // text yields one empty part.
    parts.push_back(text.substr(start, next - start));
    if (next == std::string_view::npos) {
      return parts;
    }
    start = next + 1;
  }
}

int compare_numbers(std::string_view a, std::string_view b) {
  // Both are digit strings without leading zeros (or build metadata, which may have them).
  auto a_trim = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  auto b_trim = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  // Compares by length after trimming zeros, then character by character, so numbers too long for
  // 64 bits still order correctly: "10" beats "9" because it is longer.
  if (a_trim.size() != b_trim.size()) {
    return a_trim.size() < b_trim.size() ? -1 : 1;
  }
  return a_trim.compare(b_trim) < 0 ? -1 : (a_trim == b_trim ? 0 : 1);
}

int compare_identifier_lists(std::string_view a, std::string_view b) {
  auto left = split(a, '.');
  auto right = split(b, '.');
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    bool left_numeric = all_digits(left[i]);
    bool right_numeric = all_digits(right[i]);
    int order = 0;
    if (left_numeric && right_numeric) {
      order = compare_numbers(left[i], right[i]);
    } else if (left_numeric != right_numeric) {
      order = left_numeric ? -1 : 1;  // numeric identifiers rank lower
    } else {
      // Alphanumeric identifiers compare by bytes, so upper case sorts before lower case: "RC" <
      // "rc".
      int c = left[i].compare(right[i]);
      order = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (order != 0) {
      return order;
    }
  }
  // When one list is a prefix of the other, the longer ranks higher: "alpha" < "alpha.1".
  if (left.size() == right.size()) {
    return 0;
  }
  return left.size() < right.size() ? -1 : 1;
}

int three_way(std::uint64_t a, std::uint64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view rest = text;
  // Build metadata is split off first because it may itself contain "-": in "1.0.0+build-5" the
  // hyphen belongs to the build.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, true)) {
      return fail("invalid build metadata in version \"" + std::string(text) + "\"");
    }
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // The first "-" left after removing the build starts the pre-release, so "1.0.0-rc-1" gives the
  // pre-release "rc-1".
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

std::string_view strip_leading_v(std::string_view text) {
  // Strips every leading "v", so "vv1.0.0" becomes "1.0.0"; a text of only "v"s becomes empty.
  return text.substr(std::min(text.find_first_not_of('v'), text.size()));
}

std::string to_text(const SemVer& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre.empty()) {
    text += "-" + version.pre;
  }
  if (!version.build.empty()) {
    text += "+" + version.build;
  }
  return text;
}

int compare(const SemVer& a, const SemVer& b) {
  if (int c = three_way(a.major, b.major)) {
    return c;
  }
  if (int c = three_way(a.minor, b.minor)) {
    return c;
  }
  if (int c = three_way(a.patch, b.patch)) {
    return c;
  }
  // A version without a pre-release ranks above one with it: 1.0.0 > 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? 1 : -1;
  }
  if (int c = compare_identifier_lists(a.pre, b.pre)) {
    return c;
  }
  // Build metadata also decides the order here: with everything else equal, a version without it
  // ranks below one with it, and "1.0.0+10" ranks above "1.0.0+2".
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? -1 : 1;
  }
  return compare_identifier_lists(a.build, b.build);
}

}  // namespace pexil
