// Request paths from a page against the compiled-in asset table: every answer is a file of the
// table, served whole, or a 404; the policy header goes on pages only.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "description/description.hpp"
#include "shell/asset_protocol.hpp"

namespace {

const pexil::description::Description& description() {
  static const auto* built = new pexil::description::Description(
      pexil::description::build_description(pexil::description::compiled_asset_table()));
  return *built;
}

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto& table = description().assets;
  const auto response = pexil::shell::serve_asset(description(), path);
  check(response.status == 200 || response.status == 404);
  if (response.status == 404) {
    check(response.served_path.empty() && response.body.empty());
    return 0;
  }
  const auto expected = table.get(response.served_path);
  check(expected.has_value() && *expected == response.body);
  const bool page = response.served_path.ends_with(".html");
  bool has_policy = false;
  for (const auto& [name, value] : response.headers) {
    has_policy = has_policy || name == "Content-Security-Policy";
  }
  check(has_policy == page);
  return 0;
}
