#pragma once
// Helpers of the GUI tests: a private home, the real GTK application run with a test body
// inside its loop, web views found through GTK's own toplevel list, and scripts run in pages
// with the web view's own API. Test-only: nothing of this is in the shipped library.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "description/description.hpp"
#include "shell/application.hpp"

namespace pexil::testing::gui {

using namespace std::chrono_literals;

// HOME and the XDG directories inside a temporary folder, empty when the object is made.
class ScratchHome {
 public:
  ScratchHome();
  ~ScratchHome();
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Runs the main context until `done` holds; false when `limit` passed first.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s);

GtkWindow* find_window(std::string_view label);
WebKitWebView* find_web_view(std::string_view label);
// The web view inside a window's widgets.
WebKitWebView* web_view_in(GtkWidget* widget);

// Waits until the web view has finished loading `address_prefix…`.
bool wait_for_page(WebKitWebView* web_view, std::string_view address_prefix,
                   std::chrono::milliseconds limit = 30s);

// Runs `body` as the body of an async function in the page's main world and waits for the
// value it returns (promises are awaited); the error text when it throws.
Result<nlohmann::json> run_script(WebKitWebView* web_view, const std::string& body,
                                  std::chrono::milliseconds limit = 30s);

// `run_script` that expects the script not to throw; null when it did.
nlohmann::json page_value(WebKitWebView* web_view, const std::string& body);

// The web view of "main" once its page has loaded.
WebKitWebView* main_page();

// Opens a window of /index.html through the page-side web-view module of `opener` and waits
// for its page; null when there is none.
WebKitWebView* open_window_from_page(WebKitWebView* opener, const std::string& label);

// Invokes a command through the page's bridge: {"ok": value} or {"err": text}.
nlohmann::json invoke_from_page(WebKitWebView* web_view, std::string_view command,
                                const nlohmann::json& args);

// Builds the application and runs its loop; `body` runs once the loop is ready, then the
// application is asked to exit.
void run_application(shell::Builder builder,
                     std::shared_ptr<const description::Description> description,
                     const std::function<void(const shell::ShellHandle&)>& body);

// The program's real description (configuration, permissions, embedded pages).
std::shared_ptr<description::Description> real_description();

// The real description with its pages replaced: `files` maps asset paths to contents. The
// page-side interface modules of web/src/shell/ are added under "/shell/".
std::shared_ptr<description::Description> description_with_pages(
    const std::map<std::string, std::string>& files);

// A dispatcher of the application's eleven commands that runs nothing: it answers
// {"ran": <name>} and counts the calls. A body the transport could not read is refused with
// the transport's text, as a command that reads arguments refuses it.
struct FakeApplicationCommands {
  std::shared_ptr<std::map<std::string, int>> calls =
      std::make_shared<std::map<std::string, int>>();
  shell::AppDispatcher dispatcher() const;
};

}  // namespace pexil::testing::gui
