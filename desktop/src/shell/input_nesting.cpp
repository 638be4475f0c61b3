/*
 * Counts bracket depth in a single scan of the raw JSON text, tracking string state so that
 * brackets and escaped quotes inside strings do not count.
 */
#include "shell/input_nesting.hpp"

namespace pexil::shell {

bool nesting_within(std::string_view json_text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : json_text) {
    if (in_string) {
      // A backslash escapes the next character, so in "a\"]" the escaped quote does not end the
      // string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        return false;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace pexil::shell
