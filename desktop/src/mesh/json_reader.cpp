#include "mesh/json_reader.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/byte_scan.hpp"

namespace pexil::mesh {

namespace {

void append_utf8(std::string& out, unsigned code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// An upper bound on the decoded length of the rest of a string, from a backslash in it:
// its raw length up to the closing quotation mark (or the first raw control character).
std::size_t raw_length_from(const char* backslash, const char* end) {
  const char* p = backslash;
  while (p < end && *p == '\\') {
    p += end - p >= 2 ? 2 : 1;  // the escape's first two bytes; \u digits are plain text
    p += unescaped_run(p, end);
  }
  return static_cast<std::size_t>(p - backslash);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Numbers that std::from_chars reports out of range (subnormal results among them) are
// read again with strtod under the C locale: the process locale may use a decimal comma.
bool parse_double_slow(const char* first, const char* last, double& value) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string text(first, last);
  value = strtod_l(text.c_str(), nullptr, c_locale);
  return std::isfinite(value);
}

}  // namespace

bool JsonCursor::read_string(std::string& out) {
  out.clear();
  return scan_string(&out);
}

bool JsonCursor::read_name(std::string& scratch, std::string_view& name) {
  const char* start = p_ + 1;
  bool invalid_utf8 = false;
  const std::size_t run = short_string_run(start, end_, invalid_utf8);
  if (!invalid_utf8 && run < static_cast<std::size_t>(end_ - start) && start[run] == '"') {
    name = std::string_view(start, run);
    p_ = start + run + 1;
    return true;
  }
  if (!read_string(scratch)) {
    return false;
  }
  name = scratch;
  return true;
}

bool JsonCursor::scan_string(std::string* out) {
  ++p_;  // the opening quotation mark
  bool reserved = false;
  for (;;) {
    bool invalid_utf8 = false;
    const std::size_t run = short_string_run(p_, end_, invalid_utf8);
    if (invalid_utf8) {
      return false;
    }
    if (out != nullptr) {
      out->append(p_, run);
    }
    p_ += run;
    if (p_ == end_) {
      return false;
    }
    if (*p_ == '"') {
      ++p_;
      return true;
    }
    if (*p_ != '\\') {
      return false;  // a control character
    }
    if (out != nullptr && !reserved) {
      // Decoding escapes appends piece by piece: make room for the rest of the string at
      // once rather than growing the buffer several times.
      reserved = true;
      out->reserve(out->size() + raw_length_from(p_, end_));
    }
    if (!read_escape(out)) {
      return false;
    }
  }
}

bool JsonCursor::read_escape(std::string* out) {
  ++p_;  // the backslash
  if (p_ == end_) {
    return false;
  }
  char decoded;
  switch (*p_++) {
    case '"':
      decoded = '"';
      break;
    case '\\':
      decoded = '\\';
      break;
    case '/':
      decoded = '/';
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u': {
      unsigned code_point;
      if (!read_hex4(code_point)) {
        return false;
      }
      if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
        return false;
      }
      if (code_point >= 0xD800 && code_point <= 0xDBFF) {
        unsigned low;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
          return false;
        }
        p_ += 2;
        if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) {
          return false;
        }
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out != nullptr) {
        append_utf8(*out, code_point);
      }
      return true;
    }
    default:
      return false;
  }
  if (out != nullptr) {
    *out += decoded;
  }
  return true;
}

bool JsonCursor::read_hex4(unsigned& value) {
  if (end_ - p_ < 4) {
    return false;
  }
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = *p_++;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  return true;
}

bool JsonCursor::read_literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() ||
      std::memcmp(p_, word.data(), word.size()) != 0) {
    return false;
  }
  p_ += word.size();
  return true;
}

bool JsonCursor::scan_number(bool& is_integer) {
  is_integer = true;
  consume('-');
  if (consume('0')) {
    // A leading zero stands alone.
  } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && is_digit(*p_)) {
      ++p_;
    }
  } else {
    return false;
  }
  if (consume('.')) {
    is_integer = false;
    if (p_ == end_ || !is_digit(*p_)) {
      return false;
    }
    while (p_ < end_ && is_digit(*p_)) {
      ++p_;
    }
  }
  if (consume('e') || consume('E')) {
    is_integer = false;
    if (!consume('+')) {
      consume('-');
    }
    if (p_ == end_ || !is_digit(*p_)) {
      return false;
    }
    while (p_ < end_ && is_digit(*p_)) {
      ++p_;
    }
  }
  return true;
}

bool JsonCursor::read_number(nlohmann::json& out) {
  const char* first = p_;
  bool is_integer;
  if (!scan_number(is_integer)) {
    return false;
  }
  const char* last = p_;
  // Like nlohmann's own parser: non-negative integers are unsigned, negative ones signed,
  // and integers beyond 64 bits become doubles.
  if (is_integer) {
    if (*first == '-') {
      std::int64_t value;
      if (std::from_chars(first, last, value).ec == std::errc{}) {
        out = value;
        return true;
      }
    } else {
      std::uint64_t value;
      if (std::from_chars(first, last, value).ec == std::errc{}) {
        out = value;
        return true;
      }
    }
  }
  double value;
  const auto result = std::from_chars(first, last, value);
  if (result.ec != std::errc{} && !parse_double_slow(first, last, value)) {
    return false;
  }
  out = value;
  return true;
}

// One walk of the value grammar for both uses: with `Build` false it only checks the
// text; with `Build` true it also builds the value into `*out`.
template <bool Build>
bool JsonCursor::walk_value(nlohmann::json* out, int depth) {
  switch (peek()) {
    case '"':
      if constexpr (Build) {
        *out = std::string();
        return read_string(out->get_ref<std::string&>());
      } else {
        return skip_string();
      }
    case '{': {
      if (depth + 1 > kMaxNesting) {
        return false;
      }
      nlohmann::json::object_t* members = nullptr;
      if constexpr (Build) {
        *out = nlohmann::json::object();
        members = &out->get_ref<nlohmann::json::object_t&>();
      }
      return read_members([&](std::string_view name) {
        nlohmann::json* member = nullptr;
        if constexpr (Build) {
          // A name given twice keeps the last value.
          auto [slot, inserted] = members->try_emplace(std::string(name));
          if (!inserted) {
            slot->second = nullptr;
          }
          member = &slot->second;
        }
        return walk_value<Build>(member, depth + 1);
      });
    }
    case '[': {
      if (depth + 1 > kMaxNesting) {
        return false;
      }
      ++p_;
      nlohmann::json::array_t* elements = nullptr;
      if constexpr (Build) {
        *out = nlohmann::json::array();
        elements = &out->get_ref<nlohmann::json::array_t&>();
      }
      skip_whitespace();
      if (consume(']')) {
        return true;
      }
      for (;;) {
        nlohmann::json* element = nullptr;
        if constexpr (Build) {
          element = &elements->emplace_back();
        }
        if (!walk_value<Build>(element, depth + 1)) {
          return false;
        }
        skip_whitespace();
        if (consume(']')) {
          return true;
        }
        if (!consume(',')) {
          return false;
        }
        skip_whitespace();
      }
    }
    case 't':
      if constexpr (Build) {
        *out = true;
      }
      return read_literal("true");
    case 'f':
      if constexpr (Build) {
        *out = false;
      }
      return read_literal("false");
    case 'n':
      if constexpr (Build) {
        *out = nullptr;
      }
      return read_literal("null");
    default: {
      // A skipped number is checked like one that is read, so that a line's validity does
      // not depend on which members are skipped.
      if constexpr (Build) {
        return read_number(*out);
      } else {
        nlohmann::json number;
        return read_number(number);
      }
    }
  }
}

bool JsonCursor::skip_value(int depth) {
  return walk_value<false>(nullptr, depth);
}

bool JsonCursor::read_value(nlohmann::json& out, int depth) {
  return walk_value<true>(&out, depth);
}

}  // namespace pexil::mesh
