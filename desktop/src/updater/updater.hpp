#pragma once
// The update checks and the installation as the rest of the program calls them: the gate,
// the client with its time-out, the one check, the periodic checker, the menu's check and
// the two page commands.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "shell/shell_handle.hpp"
#include "updater/platform.hpp"
#include "updater/update_client.hpp"

namespace pexil::updater {

using shell::ShellHandle;

// What the updater reads from the running system, injectable for tests.
struct UpdaterEnvironment {
  Platform platform;
  std::filesystem::path executable;
  std::filesystem::path temp_dir;
  std::string privileged_runner = "pkexec";
  // Whether the user may change a folder; empty: the effective user's write access.
  std::function<bool(const std::filesystem::path&)> folder_writable;
  // PEM roots that the update client trusts instead of the system's; empty: the system's.
  std::string root_certificates;

  // The running platform, the running executable (read once per process, before any
  // installation can move it) and the system's temporary folder.
  static UpdaterEnvironment current();
};

inline constexpr std::chrono::seconds kFirstCheckDelay{3};
inline constexpr std::chrono::seconds kCheckInterval{120};
inline constexpr std::uint64_t kCheckTimeoutSeconds = 30;
inline constexpr std::uint64_t kInstallTimeoutSeconds = 600;

bool updates_supported(const ShellHandle& handle);

Result<UpdateClient> updater(const ShellHandle& handle, std::uint64_t timeout_seconds);
Result<UpdateClient> updater(const ShellHandle& handle, std::uint64_t timeout_seconds,
                             const UpdaterEnvironment& environment);

// The newer version, or nothing.
Result<std::optional<std::string>> check(const ShellHandle& handle);
Result<std::optional<std::string>> check(const ShellHandle& handle,
                                         const UpdaterEnvironment& environment);

// Starts the update-checker thread: first check after 3 seconds, then one 120 seconds after
// each wake, each handed to the task runtime without waiting for the previous one; a late
// wake starts one check. The thread keeps time on `clock` and ends when `stop` is requested
// (the real one never is).
void check_on_startup(const ShellHandle& handle);
void check_on_startup(const ShellHandle& handle, std::shared_ptr<Clock> clock, std::stop_token stop,
                      UpdaterEnvironment environment);

// One check as a task; its outcome goes out as exactly one event.
void check_now(const ShellHandle& handle);
void check_now(const ShellHandle& handle, UpdaterEnvironment environment);

// The page command: the newer version, or nothing.
Result<std::optional<std::string>> check_for_updates(const ShellHandle& handle);
Result<std::optional<std::string>> check_for_updates(const ShellHandle& handle,
                                                     const UpdaterEnvironment& environment);

// The page command: check, download with progress, verify, install, restart. Success means
// the restart has been requested; the caller then never answers.
Result<void> install_update(const ShellHandle& handle);
Result<void> install_update(const ShellHandle& handle, const UpdaterEnvironment& environment);

}  // namespace pexil::updater
