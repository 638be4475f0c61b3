#include "mesh/json_writer.hpp"

#include <charconv>
#include <cstdint>

#include "base/byte_scan.hpp"
#include "base/utf8.hpp"

namespace pexil::mesh {

namespace {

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
    const std::size_t run = unescaped_run(p, end);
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

void append_json_text(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    return append_json_string(out, text);
  }
  // Rare (a discovery record's bytes): nlohmann escapes exactly as this writer does.
  out += nlohmann::json(std::string(text))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

using Type = nlohmann::json::value_t;

// Writes a value that holds no other value.
void append_scalar(std::string& out, const nlohmann::json& value) {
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
    default:
      // Floating-point numbers (shortest form that reads back to the same value).
      out += value.dump();
      return;
  }
}

// An array or object being written: where its members stand.
struct OpenContainer {
  const nlohmann::json* container;
  nlohmann::json::const_iterator next;
  bool first = true;
};

}  // namespace

void append_sorted_json(std::string& out, const nlohmann::json& value) {
  std::vector<OpenContainer> open;
  // Writes a scalar, or opens a container and leaves its members to the loop below.
  const auto start = [&](const nlohmann::json& item) {
    if (item.is_array() || item.is_object()) {
      out += item.is_array() ? '[' : '{';
      open.push_back({&item, item.cbegin()});
    } else {
      append_scalar(out, item);
    }
  };
  start(value);
  while (!open.empty()) {
    OpenContainer& top = open.back();
    const bool object = top.container->is_object();
    if (top.next == top.container->cend()) {
      out += object ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (!top.first) {
      out += ',';
    }
    top.first = false;
    const auto member = top.next++;
    if (object) {
      // nlohmann::json keeps its members in a std::map, whose std::string keys compare
      // like memcmp: iterating it is already byte order of the names.
      append_json_string(out, member.key());
      out += ':';
    }
    start(*member);  // may grow `open`, so `top` is not used after it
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
