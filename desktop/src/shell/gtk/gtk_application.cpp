// build_gtk_application: the Application of the GTK window shell.

#include <memory>

#include <gtk/gtk.h>

#include "base/thread.hpp"
#include "shell/application.hpp"
#include "shell/common_facilities.hpp"
#include "shell/gtk/glib_log_router.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_commands.hpp"

namespace pexil::shell {
namespace {

class GtkApplication : public Application {
 public:
  GtkApplication(std::shared_ptr<gtk::GtkShell> shell, std::shared_ptr<gtk::GtkBackend> backend)
      : shell_(std::move(shell)), backend_(std::move(backend)) {}
  ~GtkApplication() override {
    backend_->close();
    shell_.reset();
  }

  ShellHandle handle() override { return shell_->handle(); }

  // Returns when the loop has ended: for a restart, or for an exit request that the
  // run-event handler let through without ending the process.
  void run(std::function<void(const ShellHandle&, const RunEvent&)> on_run_event) override {
    shell_->run(std::move(on_run_event));
    backend_->close();
  }

 private:
  std::shared_ptr<gtk::GtkShell> shell_;
  std::shared_ptr<gtk::GtkBackend> backend_;
};

// The description's icon becomes the default icon of every window of the process.
void set_default_icon(const description::Icon& icon) {
  std::size_t expected = static_cast<std::size_t>(icon.width) * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) {
    return;
  }
  // The pixels are constant data that outlive the process's windows; GDK only reads them.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(const_cast<guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

Result<std::unique_ptr<Application>> build_gtk_application(
    Builder builder, std::shared_ptr<const description::Description> description) {
  if (!on_main_thread()) {
    return fail(std::string("the window shell must be built on the main thread"));
  }
  if (!description) {
    return fail(std::string("no application description"));
  }
  gtk::install_glib_log_router();
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(std::string("GTK could not be initialised: no display"));
  }
  set_default_icon(description->default_window_icon);

  auto shell = std::make_shared<gtk::GtkShell>(description, std::move(builder));
  auto backend = std::make_shared<gtk::GtkBackend>(shell, shell->page_events());
  ShellHandle handle(backend, description, std::make_shared<TaskRuntime>());
  shell->attach(std::move(handle),
                std::make_unique<gtk::WindowCommands>(shell, std::make_unique<CommonFacilities>()));
  return std::unique_ptr<Application>(
      std::make_unique<GtkApplication>(std::move(shell), std::move(backend)));
}

}  // namespace pexil::shell
