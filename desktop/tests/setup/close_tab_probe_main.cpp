// The real program with a test page in place of the embedded ones: the page logs every
// "menu:close-tab" it hears through js_log, so a test sees what reached the page.
#include "app/run.hpp"
#include "gui_support.hpp"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\">"
    "<script type=\"module\" src=\"/probe.js\"></script></head><body>probe</body></html>";

constexpr const char* kScript = R"(
import { invoke } from '/shell/core.js';
import { listen } from '/shell/event.js';

const say = (message) => invoke('js_log', { level: 'info', message });
await listen('menu:close-tab', (e) => say('menu:close-tab ' + JSON.stringify(e.payload)));
await say('probe page listening');
)";

}  // namespace

int main() {
  auto deps = pexil::app::default_dependencies();
  deps.make_description = [] {
    return *pexil::testing::gui::description_with_pages(
        {{"/index.html", kPage}, {"/probe.js", kScript}});
  };
  pexil::app::run_with(deps);
}
