#pragma once
// The page bridge's script (bridge.js, embedded into the program) and the texts that
// deliver events to a page through it.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pexil::shell::gtk {

// bridge.js as embedded, with its placeholder still in place.
std::string_view embedded_bridge_script();

// The bridge script for a web view of the window `label`.
std::string bridge_script_for(std::string_view label);

// One event's entry in a batch for the page's bridge: `["name",payload],`, the name written
// as JSON and the payload as JSON text (this program's own). Entries joined one after
// another are a batch (batch_answer).
std::string event_batch_entry(std::string_view event, std::string_view payload_json);

// The answer to the page's call kEventsCommand: the batch's entries as one JSON array.
std::string batch_answer(std::string_view entries);

// The command the page's bridge invokes to take the batch that waits for it, and the
// function body the shell calls in the page to have it do so. Events travel as the
// command's answer, data read with JSON.parse, never as a script: the web process keeps
// something of every script it is handed, and a page fed millions of events would grow by
// gigabytes. The body is the same every time, so it is compiled once.
inline constexpr std::string_view kEventsCommand = "__pexil_events__";
inline constexpr std::string_view kPullEventsBody =
    "return window.__PEXIL_BRIDGE__ ? window.__PEXIL_BRIDGE__.pull() : null;";

// JSON text of `value`. Text that is not valid UTF-8 comes out with U+FFFD in place of the
// bad bytes instead of failing: payloads carry whatever peers and pages sent.
std::string json_text(const nlohmann::json& value);

}  // namespace pexil::shell::gtk
