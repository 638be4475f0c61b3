#include "mesh/json_writer.hpp"

#include <charconv>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pexil::mesh {

namespace {

bool needs_escape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

// The length of the run at the start of [p, end) that is written unchanged.
std::size_t plain_run(const char* p, const char* end) {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte is a control character when its unsigned minimum with 0x1F is itself.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, control_max), bytes);
    const __m128i special = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) {
      return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    p += 16;
  }
#endif
  while (p < end && !needs_escape(static_cast<unsigned char>(*p))) {
    ++p;
  }
  return static_cast<std::size_t>(p - start);
}

void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // 24 characters hold every 64-bit integer
  out.append(digits, end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const std::size_t run = plain_run(p, end);
    out.append(p, run);
    p += run;
    if (p < end) {
      append_escape(out, static_cast<unsigned char>(*p));
      ++p;
    }
  }
  out += '"';
}

void append_string_list(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) {
      out += ',';
    }
    append_json_string(out, list[i]);
  }
  out += ']';
}

void append_sorted_json(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Type::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) {
          out += ',';
        }
        first = false;
        append_sorted_json(out, element);
      }
      out += ']';
      return;
    }
    case Type::object: {
      // nlohmann::json keeps its members in a std::map, whose std::string keys compare
      // like memcmp: iterating it is already byte order of the names.
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) {
          out += ',';
        }
        first = false;
        append_json_string(out, name);
        out += ':';
        append_sorted_json(out, member);
      }
      out += '}';
      return;
    }
    default:
      // Floating-point numbers (shortest form that reads back to the same value).
      out += value.dump();
      return;
  }
}

std::string sorted_json_text(const nlohmann::json& value) {
  std::string out;
  append_sorted_json(out, value);
  return out;
}

std::string send_to_line(std::string_view type, const nlohmann::json& data) {
  std::string out;
  out.reserve(128);
  out += "{\"d\":";
  append_sorted_json(out, data);
  out += ",\"t\":";
  append_json_string(out, type);
  out += "}\n";
  return out;
}

}  // namespace pexil::mesh
