#pragma once
// The GTK panel facility: converts a shell window into a panel that floats above ordinary
// windows (keep-above, utility type), takes keyboard focus only when its class's
// canBecomeKeyWindow allows, and lets a click reach its web view when the widget's
// acceptsFirstMouse: allows. Panels are held by label for the life of the facility.
//
// X11 has no window style "non-activating": refusing focus is the input hint and
// WM_TAKE_FOCUS (gtk_window_set_accept_focus) together with focus-on-map, which a window
// manager that follows the EWMH focus rules honours.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "shell/panel_facility.hpp"

namespace pexil::shell::gtk {

// The facility's panel class, a subclass of PexilPanel registered on the first conversion.
inline constexpr char kFacilityPanelClass[] = "PexilNonactivatingPanel";

struct PanelWindow {
  GtkWindow* window = nullptr;
  GtkWidget* view = nullptr;  // the widget that takes the panel's clicks
};

class GtkPanel;

class GtkPanelFacility : public PanelFacility {
 public:
  // `find` looks a window up by label: null when there is none.
  explicit GtkPanelFacility(std::function<PanelWindow(std::string_view label)> find);
  ~GtkPanelFacility() override;

  Panel* panel(std::string_view label) override;
  Result<Panel*> convert(std::string_view label) override;
  std::string_view panel_class_name() const override { return kFacilityPanelClass; }
  ObjectRuntime& runtime() override;

 private:
  std::function<PanelWindow(std::string_view)> find_;
  std::map<std::string, std::unique_ptr<GtkPanel>, std::less<>> panels_;
};

}  // namespace pexil::shell::gtk
