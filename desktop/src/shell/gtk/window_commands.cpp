/*
 * Routes IPC invocations for window and event commands: handle picks by command name between
 * window operations, webview creation and listener ids, and passes everything else to the common
 * facility commands. Window operations lock a weak reference to the shell, choose the target
 * window from an optional label that defaults to the invoking window, and reply through the
 * invocation. Sizes and positions arrive as Logical or Physical pairs and are turned into GDK
 * application pixels with the window's integer scale. create_webview_window both replies and sends
 * a created or error event to the invoking window.
 */
#include "shell/gtk/window_commands.hpp"

#include <cmath>
#include <string>

#include "shell/command_arguments.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/monitors.hpp"
#include "shell/gtk/window_options.hpp"

namespace pexil::shell::gtk {
namespace {

using Json = nlohmann::json;

// Such commands reach handle_window with the prefix removed: "plugin:window|hide" becomes "hide".
constexpr std::string_view kWindowPrefix = "plugin:window|";
constexpr std::string_view kCreateWebview = "plugin:webview|create_webview_window";
constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";

enum class Unit { kLogical, kPhysical };

struct Pair {
  Unit unit = Unit::kLogical;
  double first = 0;
  double second = 0;
};

// A size or position value: {type: "Logical"|"Physical", <first>, <second>}.
Result<Pair> read_pair(const CommandArguments& args, std::string_view first,
                       std::string_view second, bool positive) {
  auto value = args.any("value");
  if (!value) {
    return std::move(value).take_error();
  }
  // The same description names the expected shape in every refusal below.
  std::string shape = "an object {type: \"Logical\" or \"Physical\", " + std::string(first) + ", " +
                      std::string(second) + "}";
  const Json& object = *value;
  // Every key is checked before it is read, since nlohmann's const operator[] on a missing key is
  // undefined.
  if (!object.is_object() || !object.contains("type") || !object["type"].is_string() ||
      !object.contains(first) || !object.contains(second) || !object[first].is_number() ||
      !object[second].is_number()) {
    return args.refuse("value", shape);
  }
  Pair pair;
  std::string type = object["type"].get<std::string>();
  // Only the exact strings count: "logical" is refused.
  if (type == "Physical") {
    pair.unit = Unit::kPhysical;
  } else if (type != "Logical") {
    return args.refuse("value", shape);
  }
  pair.first = object[first].get<double>();
  pair.second = object[second].get<double>();
  // NaN, infinities and magnitudes of 1e6 or more are refused; a position may be negative, such as
  // -200 on a monitor to the left.
  bool finite = std::isfinite(pair.first) && std::isfinite(pair.second) &&
                std::abs(pair.first) < 1e6 && std::abs(pair.second) < 1e6;
  // Sizes need at least 1 on each side, so a width of 0.5 is refused.
  if (!finite || (positive && (pair.first < 1 || pair.second < 1))) {
    return args.refuse("value", positive ? "a size of at least one pixel" : "a position");
  }
  return pair;
}

// GDK's application pixels of a value.
int gdk_pixels(double value, Unit unit, int scale) {
  // Physical values are divided by the integer scale and then rounded: 1001 at scale 2 gives 500.5
  // and then 501; a logical 99.5 gives 100.
  return static_cast<int>(std::lround(unit == Unit::kPhysical ? value / scale : value));
}

void answer(Invocation& invocation, Result<Json> result) {
  invocation.respond(std::move(result));
}

}  // namespace

WindowCommands::WindowCommands(std::weak_ptr<GtkShell> shell,
                               std::unique_ptr<FacilityCommands> common)
    : shell_(std::move(shell)), common_(std::move(common)) {}

bool WindowCommands::handle(Invocation& invocation) {
  const std::string& name = invocation.command;
  if (name.starts_with(kWindowPrefix)) {
    return handle_window(invocation, std::string_view(name).substr(kWindowPrefix.size()));
  }
  if (name == kCreateWebview) {
    create_webview_window(invocation);
    return true;
  }
  // Listen and unlisten share the check on the event name.
  if (name == kListen || name == kUnlisten) {
    CommandArguments args(name, invocation.args);
    auto event = args.text("event");
    if (!event) {
      answer(invocation, std::move(event).take_error());
    } else if (!valid_event_name(*event)) {
      answer(invocation, args.refuse("event",
                                     "event names may hold only letters, digits, "
                                     "'-', '/', ':' and '_'"));
    } else if (name == kListen) {
      // Listeners live in the page's bridge; the shell only hands out their ids.
      answer(invocation, Json(next_listener_id_++));
    } else if (auto id = args.any("eventId"); !id) {
      answer(invocation, std::move(id).take_error());
    } else {
      answer(invocation, Json(nullptr));
    }
    return true;
  }
  // With no common commands the invocation stays unhandled and false goes back.
  return common_ && common_->handle(invocation);
}

bool WindowCommands::handle_window(Invocation& invocation, std::string_view command) {
  // With the shell gone the command is reported unhandled and left unanswered here.
  auto shell = shell_.lock();
  if (!shell) {
    return false;
  }
  CommandArguments args(invocation.command, invocation.args);
  // These two commands need no target window.
  if (command == "get_all_windows") {
    answer(invocation, Json(shell->labels()));
    return true;
  }
  if (command == "monitor_from_point") {
    auto x = args.any("x");
    auto y = args.any("y");
    // A missing or non-numeric coordinate is refused under its own name.
    if (!x || !x->is_number()) {
      answer(invocation, args.refuse("x", "a number"));
    } else if (!y || !y->is_number()) {
      answer(invocation, args.refuse("y", "a number"));
    } else {
      GdkMonitor* monitor =
          monitor_at(gdk_display_get_default(), x->get<double>(), y->get<double>());
      answer(invocation, monitor ? monitor_json(monitor) : Json(nullptr));
    }
    return true;
  }

  static constexpr std::string_view kProvided[] = {
      "current_monitor", "hide",       "is_fullscreen",  "is_visible",
      "outer_position",  "outer_size", "set_focus",      "set_position",
      "set_size",        "show",       "start_dragging", "unminimize"};
  bool provided = false;
  for (std::string_view known : kProvided) {
    provided = provided || known == command;
  }
  // Any other window command returns false unanswered, without going to the common commands.
  if (!provided) {
    return false;
  }

  auto label = args.optional_text("label");
  if (!label) {
    answer(invocation, std::move(label).take_error());
    return true;
  }
  // An omitted label targets the window that sent the command.
  std::string target = label->value_or(invocation.window_label);
  ShellWindow* window = shell->find_window(target);
  if (window == nullptr) {
    answer(invocation, fail("window " + target + " not found"));
    return true;
  }
  GtkWindow* gtk_window = window->window();

  if (command == "current_monitor") {
    GdkMonitor* monitor = monitor_of(gtk_window);
    answer(invocation, monitor ? monitor_json(monitor) : Json(nullptr));
  } else if (command == "hide") {
    window->hide();
    answer(invocation, Json(nullptr));
  } else if (command == "show") {
    window->show();
    answer(invocation, Json(nullptr));
  } else if (command == "is_fullscreen") {
    answer(invocation, Json(window->fullscreen()));
  } else if (command == "is_visible") {
    // Visibility is read from GTK now, whereas is_fullscreen answers the cached state.
    answer(invocation, Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gtk_window)))));
  } else if (command == "outer_position") {
    answer(invocation, outer_position_json(gtk_window));
  } else if (command == "outer_size") {
    answer(invocation, outer_size_json(gtk_window));
  } else if (command == "set_focus") {
    gtk_window_present(gtk_window);
    answer(invocation, Json(nullptr));
  } else if (command == "unminimize") {
    gtk_window_deiconify(gtk_window);
    answer(invocation, Json(nullptr));
  } else if (command == "set_size") {
    auto size = read_pair(args, "width", "height", /*positive=*/true);
    if (!size) {
      answer(invocation, std::move(size).take_error());
    } else {
      // The target window's scale converts physical values; logical ones only get rounded.
      int scale = scale_of(gtk_window);
      gtk_window_resize(gtk_window, gdk_pixels(size->first, size->unit, scale),
                        gdk_pixels(size->second, size->unit, scale));
      answer(invocation, Json(nullptr));
    }
  } else if (command == "set_position") {
    auto position = read_pair(args, "x", "y", /*positive=*/false);
    if (!position) {
      answer(invocation, std::move(position).take_error());
    } else {
      int scale = scale_of(gtk_window);
      gtk_window_move(gtk_window, gdk_pixels(position->first, position->unit, scale),
                      gdk_pixels(position->second, position->unit, scale));
      answer(invocation, Json(nullptr));
    }
  } else if (command == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk_window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    // A move drag needs a realized window and a pointer; it starts at the pointer's current
    // position as if the primary button were held.
    if (!gtk_widget_get_realized(GTK_WIDGET(gtk_window)) || pointer == nullptr) {
      answer(invocation, fail("window " + target + " cannot be dragged while it is not shown"));
    } else {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(gtk_window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
      answer(invocation, Json(nullptr));
    }
  }
  return true;
}

void WindowCommands::create_webview_window(Invocation& invocation) {
  // The shell may be gone; the options are still parsed and the call is still answered.
  auto shell = shell_.lock();
  CommandArguments args(invocation.command, invocation.args);
  auto raw = args.any("options");
  if (!raw) {
    return answer(invocation, std::move(raw).take_error());
  }
  // Read apart from the options parse, so both events can name the window even when parsing fails;
  // it stays empty when absent.
  std::string label;
  if (raw->is_object() && raw->contains("label") && (*raw)["label"].is_string()) {
    label = (*raw)["label"].get<std::string>();
  }
  // This error stands only when the options parsed and the shell is gone.
  Result<ShellWindow*> created = fail(std::string("the application has ended"));
  if (auto options = options_from_json(*raw); !options) {
    created = std::move(options).take_error();
  } else if (shell) {
    created = shell->create_window(*options);
  }
  // The notice goes to the creating window, whose page may be waiting for it.
  const ShellHandle& handle = invocation.handle;
  if (created) {
    (void)handle.emit_to(invocation.window_label, kWebviewCreatedEvent, Json{{"label", label}});
    answer(invocation, Json(nullptr));
  } else {
    (void)handle.emit_to(invocation.window_label, kWebviewErrorEvent,
                         Json{{"label", label}, {"error", created.error()}});
    // The error event and the answer carry the same message.
    answer(invocation, fail(created.error()));
  }
}

}  // namespace pexil::shell::gtk
