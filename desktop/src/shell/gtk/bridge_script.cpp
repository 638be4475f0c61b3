/*
 * Builds the texts that carry events to a page, starting from bridge.js as embedded between two
 * symbols. bridge_script_for fills the script's placeholder with the window's label as JSON.
 * event_batch_entry and batch_answer write a batch of events as one JSON array.
 */
#include "shell/gtk/bridge_script.hpp"

extern "C" {
extern const char pexil_bridge_script_begin[];
extern const char pexil_bridge_script_end[];
}

namespace pexil::shell::gtk {
namespace {

constexpr std::string_view kInitPlaceholder = "__PEXIL_BRIDGE_INIT__";

}  // namespace

std::string_view embedded_bridge_script() {
  // The end symbol lies one past the last byte, so the difference is the length; no terminating
  // NUL is assumed.
  return {pexil_bridge_script_begin,
          static_cast<std::size_t>(pexil_bridge_script_end - pexil_bridge_script_begin)};
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bridge_script_for(std::string_view label) {
  std::string script(embedded_bridge_script());
  std::string init = json_text(nlohmann::json{{"label", std::string(label)}});
  // Only the first placeholder is replaced; label "main" puts {"label":"main"} in its place. A
  // script without the placeholder is returned unchanged.
  if (auto at = script.find(kInitPlaceholder); at != std::string::npos) {
    script.replace(at, kInitPlaceholder.size(), init);
  }
  return script;
}

std::string event_batch_entry(std::string_view event, std::string_view payload_json) {
  const std::string name = json_text(std::string(event));
  std::string entry;
  // The 4 extra bytes are '[', ',' and the closing "],".
  entry.reserve(name.size() + payload_json.size() + 4);
  entry += '[';
  entry += name;
  entry += ',';
  entry += payload_json;
  entry += "],";
  return entry;
}

std::string batch_answer(std::string_view entries) {
  // Drops the last entry's comma: `["a",1],["b",2],` becomes `[["a",1],["b",2]]`, and an empty
  // input becomes `[]`.
  if (entries.ends_with(',')) {
    entries.remove_suffix(1);
  }
  std::string answer;
  answer.reserve(entries.size() + 2);
  answer += '[';
  answer += entries;
  answer += ']';
  return answer;
}

}  // namespace pexil::shell::gtk
