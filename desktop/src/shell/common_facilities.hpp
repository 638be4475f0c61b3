#pragma once
// The facility commands every shell provides, windows or not. A backend with windows puts
// its own window and web-view commands in front and hands everything else to these.
//
// Commands and the argument keys the page-side modules send:
//   "plugin:opener|open_url"                   {url: text, with?: text (ignored)}
//       refused with "Not allowed to open url <url>" outside the opener's scope; answers
//       null once the system's default handler has taken the address.
//   "plugin:notification|is_permission_granted" {}            answers true
//   "plugin:notification|request_permission"    {}            answers "granted"
//   "plugin:notification|notify"                {title: text, body?: text}   answers null
//   "plugin:event|emit"                         {event: text, payload?: any}
//       emits to every web view; answers null.
//   "plugin:event|emit_to"                      {target: text, event: text, payload?: any}
//       emits to the web views whose label is `target`; answers null.
// An event name holds only letters, digits and "-", "/", ":", "_". A missing payload is
// null. Any other command is left to the router, which answers that the shell lacks it.

#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "shell/invocation.hpp"
#include "shell/notifications.hpp"
#include "shell/url_opener.hpp"

namespace pexil::shell {

// What the commands hand their work to; the defaults are the real system services.
struct FacilityServices {
  std::function<Result<void>(std::string_view address)> open_url = open_with_default_handler;
  std::function<Result<void>(const Notification&)> notify = show_notification;
};

class CommonFacilities : public FacilityCommands {
 public:
  explicit CommonFacilities(FacilityServices services = {});

  // Opening an address and showing a notification wait on other processes, so they run as
  // tasks on the runtime and answer from there; the rest answer before returning.
  bool handle(Invocation& invocation) override;

 private:
  FacilityServices services_;
};

// Whether `name` may be used as an event name.
bool valid_event_name(std::string_view name);

}  // namespace pexil::shell
