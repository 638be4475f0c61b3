#pragma once
// The command `convert_notify_to_panel`: makes the window "notify" a non-activating floating
// panel through the shell's panel facility, once; later calls do nothing.

#include <cstdint>

#include "base/result.hpp"
#include "shell/shell_handle.hpp"

namespace pexil::notifypanel {

inline constexpr char kNotifyLabel[] = "notify";
inline constexpr char kWindowNotFound[] = "notification window not found";
inline constexpr char kConvertedLine[] = "notify window: converted to a non-activating NSPanel";
inline constexpr char kConversionFailedLine[] = "notify window: conversion to a panel failed";

// The panel settings, applied in this order after a successful conversion.
inline constexpr std::uint64_t kNonactivatingPanelMask =
    128;                                                 // NSWindowStyleMaskNonactivatingPanel
inline constexpr std::int64_t kFloatingWindowLevel = 3;  // NSFloatingWindowLevel

class FocusOverrides;

// Fails with kWindowNotFound when no window "notify" exists, or with the shell's text when
// the work cannot be handed to the main thread; a failed conversion is only logged. The
// first successful conversion installs the focus overrides under the process's guard.
Result<void> convert_notify_to_panel(const shell::ShellHandle& handle);
// The same, installing under the given guard, which must outlive the work handed to the
// main thread.
Result<void> convert_notify_to_panel(const shell::ShellHandle& handle, FocusOverrides& overrides);

}  // namespace pexil::notifypanel
