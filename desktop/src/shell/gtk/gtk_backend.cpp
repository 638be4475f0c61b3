#include "shell/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>

#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/main_context.hpp"

namespace pexil::shell::gtk {
namespace {

Error ended() {
  return fail(std::string("the application has ended"));
}

}  // namespace

Result<void> GtkBackend::emit(const EventTarget& target, std::string_view event,
                              const nlohmann::json& payload) {
  if (closed_) {
    return ended();
  }
  return queue_event(target, event, event_batch_entry(event, json_text(payload)), Delivery::kEach);
}

Result<void> GtkBackend::emit_json(const EventTarget& target, std::string_view event,
                                   std::string_view payload_json, Delivery delivery) {
  if (closed_) {
    return ended();
  }
  return queue_event(target, event, event_batch_entry(event, payload_json), delivery);
}

// The entry is written on the calling thread; the main loop only joins and hands over. The
// loop is asked once while pages wait for it, not once per event.
Result<void> GtkBackend::queue_event(const EventTarget& target, std::string_view event,
                                     std::string script, Delivery delivery) {
  if (events_->add(target, event, std::move(script), delivery)) {
    invoke_on_main([shell = shell_] {
      if (auto alive = shell.lock()) {
        alive->deliver_events();
      }
    });
  }
  return {};
}

bool GtkBackend::wait_for_event_room(std::chrono::milliseconds at_most) {
  return events_->wait_for_room(at_most);
}

void GtkBackend::close() {
  closed_ = true;
  events_->close();
}

Result<void> GtkBackend::post_to_main(std::function<void()> task) {
  if (closed_) {
    return ended();
  }
  invoke_on_main([shell = shell_, task = std::move(task)] {
    if (auto alive = shell.lock()) {
      alive->guard().run(task);
    }
  });
  return {};
}

bool GtkBackend::has_window(std::string_view label) {
  auto shell = shell_.lock();
  return shell && shell->find_window(label) != nullptr;
}

Result<void> GtkBackend::set_dark_theme(std::string_view label) {
  auto shell = shell_.lock();
  return shell ? shell->set_dark_theme(label) : ended();
}

Result<void> GtkBackend::save_window_state() {
  auto shell = shell_.lock();
  return shell ? shell->save_window_state() : ended();
}

Result<void> GtkBackend::set_menu(const std::vector<MenuItem>& submenus) {
  auto shell = shell_.lock();
  return shell ? shell->set_menu(submenus) : ended();
}

Result<void> GtkBackend::set_default_icon_png(std::span<const std::uint8_t> png) {
  if (!shell_.lock()) {
    return ended();
  }
  GError* error = nullptr;
  auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", &error));
  bool loaded = loader && gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error);
  // The loader is closed in every case; a write error is the one reported.
  if (loader) {
    loaded = gdk_pixbuf_loader_close(loader.get(), loaded ? &error : nullptr) && loaded;
  }
  GdkPixbuf* image = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (image == nullptr) {
    std::string text = error != nullptr ? error->message : "the image could not be made";
    g_clear_error(&error);
    return fail(std::move(text));
  }
  // GTK hands the new default to every window that shows the default icon.
  gtk_window_set_default_icon(image);
  return {};
}

PanelFacility* GtkBackend::panel_facility() {
  auto shell = shell_.lock();
  return shell ? shell->panel_facility() : nullptr;
}

void GtkBackend::request_exit(std::optional<int> code) {
  if (closed_) {
    return;
  }
  // Always queued: the request is handled by the loop, never inside the caller's callback.
  queue_on_main([shell = shell_, code] {
    if (auto alive = shell.lock()) {
      alive->exit_requested(code, /*restart=*/false);
    }
  });
}

void GtkBackend::request_restart() {
  if (closed_) {
    return;
  }
  queue_on_main([shell = shell_] {
    if (auto alive = shell.lock()) {
      alive->exit_requested(std::nullopt, /*restart=*/true);
    }
  });
}

}  // namespace pexil::shell::gtk
