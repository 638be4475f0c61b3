#include "shell/notifications.hpp"

#include <memory>
#include <mutex>

#include <libnotify/notify.h>

namespace pexil::shell {
namespace {

// The name the notification service shows as the sender.
constexpr const char* kApplicationName = "Pexil";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// libnotify keeps process-wide state (its name and its bus proxy) without locks of its own.
std::mutex& library_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Result<void> show_notification(const Notification& notification) {
  std::lock_guard lock(library_mutex());
  if (!notify_is_initted() && !notify_init(kApplicationName)) {
    return fail("the notification service could not be initialised");
  }
  std::unique_ptr<NotifyNotification, GObjectUnref> shown(
      notify_notification_new(notification.title.c_str(),
                              notification.body ? notification.body->c_str() : nullptr, nullptr));
  GError* raw_error = nullptr;
  if (!notify_notification_show(shown.get(), &raw_error)) {
    std::unique_ptr<GError, GErrorFree> error(raw_error);
    return fail(error ? error->message : "the notification service refused the notification");
  }
  return {};
}

}  // namespace pexil::shell
