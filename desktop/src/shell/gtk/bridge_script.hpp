#pragma once
// The page bridge's script (bridge.js, embedded into the program) and the script text that
// delivers an event to a page through it.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pexil::shell::gtk {

// bridge.js as embedded, with its placeholder still in place.
std::string_view embedded_bridge_script();

// The bridge script for a web view of the window `label`.
std::string bridge_script_for(std::string_view label);

// A script that hands the event to the page's bridge; it does nothing in a document without
// one. The event name is written as JSON and the payload comes as JSON text (this
// program's own), so no text of theirs can end the call early.
std::string event_dispatch_script(std::string_view event, std::string_view payload_json);

// JSON text of `value`. Text that is not valid UTF-8 comes out with U+FFFD in place of the
// bad bytes instead of failing: payloads carry whatever peers and pages sent.
std::string json_text(const nlohmann::json& value);

}  // namespace pexil::shell::gtk
