// Query strings a browser may bring back to the loopback listener: a value is always valid
// UTF-8, and a value made by percent_encode decodes back to the text it came from.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/percent_encoding.hpp"
#include "base/utf8.hpp"
#include "devicelink/query_param.hpp"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks how much of the rest is the key name.
  const std::size_t split = size == 0 ? 0 : std::min<std::size_t>(data[0] % 8, size - 1);
  const std::string_view name = input.substr(size == 0 ? 0 : 1, split);
  const std::string_view query = input.substr(size == 0 ? 0 : 1 + split);

  if (auto value = pexil::devicelink::param(query, name)) {
    check(pexil::is_valid_utf8(*value));
  }
  const std::string text =
      pexil::replace_invalid_utf8(query, pexil::Utf8Replacement::kPerMaximalSubpart);
  const std::string round = "state=" + pexil::percent_encode(text);
  const auto back = pexil::devicelink::param(round, "state");
  check(back.has_value() && *back == text);
  return 0;
}
