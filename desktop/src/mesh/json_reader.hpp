#pragma once
// A strict reader of JSON text (RFC 8259) for the frame classifier: no comments, no
// trailing commas, no NaN or infinities, only the standard escapes, strings of valid UTF-8
// with no raw control characters, and a nesting limit checked as containers open. It reads
// values without building them, or builds them as nlohmann::json; the classifier drives it
// member by member so that it sees duplicate names as they are read.
//
// An escape of a lone UTF-16 surrogate (\ud800 without a low surrogate after it, or a low
// surrogate on its own) makes the text invalid: it names no character, so it has no UTF-8
// form to be written again. Numbers whose magnitude is too large for a double are invalid
// too, since their value cannot be kept; that holds in skipped members as well, so that
// whether a line is valid JSON never depends on which members the classifier skips.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pexil::mesh {

// The deepest nesting of arrays and objects a line may hold; the outermost is level 1.
inline constexpr int kMaxNesting = 127;

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Skips space, tab, line feed and carriage return.
  void skip_whitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      ++p_;
    }
  }
  bool at_end() const { return p_ == end_; }
  // The next byte; NUL at the end, which starts no JSON token.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool consume(char expected) {
    if (p_ < end_ && *p_ == expected) {
      ++p_;
      return true;
    }
    return false;
  }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  void seek(std::size_t offset) { p_ = begin_ + offset; }

  // The value functions start at the value's first byte (no whitespace before it) and
  // stop right after it. `depth` is how many arrays and objects enclose the value. On
  // false the text is invalid and the cursor is left somewhere inside it.

  // Reads the string at the cursor into `out` (replacing its contents), decoding escapes.
  bool read_string(std::string& out);
  bool skip_string() { return scan_string(nullptr); }
  // Reads a member name: `name` views the text itself when it holds no escape, else the
  // decoded copy in `scratch`. Either stays valid until the next read into `scratch`.
  bool read_name(std::string& scratch, std::string_view& name);
  // Reads "null", "true" or "false" as given.
  bool read_literal(std::string_view word);
  bool skip_value(int depth);
  bool read_value(nlohmann::json& out, int depth);

  // Walks the members of the object at the cursor. `on_member(name)` starts at the member's
  // value and reads it, answering false when the text is invalid or breaks the caller's
  // rules, which ends the walk with false. `name` stays valid until the next member.
  template <class OnMember>
  bool read_members(OnMember&& on_member) {
    if (!consume('{')) {
      return false;
    }
    skip_whitespace();
    if (consume('}')) {
      return true;
    }
    std::string scratch;
    std::string_view name;
    for (;;) {
      if (peek() != '"' || !read_name(scratch, name)) {
        return false;
      }
      skip_whitespace();
      if (!consume(':')) {
        return false;
      }
      skip_whitespace();
      if (!on_member(name)) {
        return false;
      }
      skip_whitespace();
      if (consume('}')) {
        return true;
      }
      if (!consume(',')) {
        return false;
      }
      skip_whitespace();
    }
  }

 private:
  bool scan_string(std::string* out);
  bool read_escape(std::string* out);
  bool read_hex4(unsigned& value);
  // Checks the grammar of the number at the cursor; `is_integer` when it has no fraction
  // and no exponent.
  bool scan_number(bool& is_integer);
  bool read_number(nlohmann::json& out);
  template <bool Build>
  bool walk_value(nlohmann::json* out, int depth);

  const char* begin_;
  const char* p_;
  const char* end_;
};

}  // namespace pexil::mesh
