/*
 * Assembles the update client, release check, download, verification and installation into the
 * operations the rest of the program calls. Every path goes through ask_for_release, which builds
 * a client from the updater plugin's configuration and the environment, then runs one release
 * check. check reports the newer version, check_now and the periodic checker turn that outcome
 * into events or log records, and install_update goes on to download, verify and install.
 * UpdaterEnvironment carries everything read from the running system, so tests can replace the
 * platform, executable, temporary folder, privilege runner, write check and trusted roots.
 */
#include "updater/updater.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/thread.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"

namespace pexil::updater {
namespace {

using description::kUpdaterPlugin;

std::filesystem::path running_executable() {
  std::error_code error;
  // An unreadable link gives an empty path rather than an error.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::filesystem::path system_temp_dir() {
  std::error_code error;
  auto path = std::filesystem::temp_directory_path(error);
  // Falls back to /tmp when the standard lookup fails.
  return error ? std::filesystem::path("/tmp") : path;
}

// The emit result is discarded, so a delivery failure never changes the outcome of a check or an
// installation.
void emit_ignoring_failure(const ShellHandle& handle, std::string_view event,
                           const nlohmann::json& payload) {
  (void)handle.emit_all(event, payload);
}

// The client of one round, with the newer release that the endpoint offers, if any.
struct ReleaseRound {
  UpdateClient client;
  std::optional<UpdateRecord> newer;
};

// The client and the record travel together because installation needs the client's key, limits
// and executable along with the release.
Result<ReleaseRound> ask_for_release(const ShellHandle& handle, std::uint64_t timeout_seconds,
                                     const UpdaterEnvironment& environment) {
  auto client = updater(handle, timeout_seconds, environment);
  if (!client) {
    return std::move(client).take_error();
  }
  auto record = check_release(*client);
  if (!record) {
    return std::move(record).take_error();
  }
  return ReleaseRound{std::move(client).value(), std::move(record).value()};
}

// Failures and "no update" are logged at debug only; a newer release alone is logged at info and
// announced as an event.
void periodic_check(const ShellHandle& handle, const UpdaterEnvironment& environment) {
  auto outcome = check(handle, environment);
  if (!outcome) {
    log::debug(log::kUpdater, "update check failed: {}", outcome.error());
  } else if (*outcome) {
    log::info(log::kUpdater, "update available: {}", **outcome);
    emit_ignoring_failure(handle, "update://available", **outcome);
  } else {
    log::debug(log::kUpdater, "no update available");
  }
}

}  // namespace

UpdaterEnvironment UpdaterEnvironment::current() {
  // The static is filled on the first call and reused afterwards, so replacing the file during an
  // installation does not change the path that later calls report.
  static const std::filesystem::path executable = running_executable();
  UpdaterEnvironment environment;
  environment.platform = running_platform();
  environment.executable = executable;
  environment.temp_dir = system_temp_dir();
  return environment;
}

bool updates_supported(const ShellHandle& handle) {
  return handle.description().has_plugin(kUpdaterPlugin);
}

Result<UpdateClient> updater(const ShellHandle& handle, std::uint64_t timeout_seconds) {
  return updater(handle, timeout_seconds, UpdaterEnvironment::current());
}

Result<UpdateClient> updater(const ShellHandle& handle, std::uint64_t timeout_seconds,
                             const UpdaterEnvironment& environment) {
  const auto& description = handle.description();
  auto entry = description.config.plugins.find(std::string(kUpdaterPlugin));
  // Without an updater entry the settings are null, and build_update_client then fails because
  // there are no endpoints.
  const nlohmann::json settings =
      entry == description.config.plugins.end() ? nlohmann::json() : entry->second;
  auto client = build_update_client(settings, std::chrono::seconds(timeout_seconds),
                                    description.package.version,
                                    platform_keys(environment.platform), environment.executable);
  if (client) {
    // Trusted roots come from the environment, not the configuration, and are set only on a client
    // that was built successfully.
    client->root_certificates = environment.root_certificates;
  }
  return client;
}

Result<std::optional<std::string>> check(const ShellHandle& handle) {
  return check(handle, UpdaterEnvironment::current());
}

Result<std::optional<std::string>> check(const ShellHandle& handle,
                                         const UpdaterEnvironment& environment) {
  // The gate comes first, so a build without the updater plugin never contacts an endpoint.
  if (!updates_supported(handle)) {
    return fail("this build has no updater (a local bin/install-app build); install it from " +
                handle.description().config.product_site + "/downloads");
  }
  // Checks use the 30-second time-out; installation asks again with 600 seconds.
  auto round = ask_for_release(handle, kCheckTimeoutSeconds, environment);
  if (!round) {
    return std::move(round).take_error();
  }
  if (!round->newer) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(round->newer->version);
}

void check_on_startup(const ShellHandle& handle) {
  check_on_startup(handle, system_clock(), std::stop_token(), UpdaterEnvironment::current());
}

void check_on_startup(const ShellHandle& handle, std::shared_ptr<Clock> clock, std::stop_token stop,
                      UpdaterEnvironment environment) {
  auto started = spawn_detached(
      ThreadOptions{"update-checker"}, [handle, clock = std::move(clock), stop = std::move(stop),
                                        environment = std::move(environment)] {
        // Hand off one check, then sleep the interval counted from the wake: the checks never
        // wait for each other, so the rhythm is 3 s, 123 s, 243 s... however long they take,
        // and a wake that comes late (the process was stopped or stalled) starts one check,
        // not one for every interval missed.
        auto next = clock->now() + kFirstCheckDelay;
        // Any outcome other than reaching the deadline, such as a stop request, ends the loop and
        // with it the thread.
        while (clock->wait_until(next, stop) == WaitOutcome::kReachedDeadline) {
          const auto woke = clock->now();
          // A check that cannot start fails like any other; the next one comes on time.
          if (auto spawned = handle.spawn_waiting(
                  [handle, environment] { periodic_check(handle, environment); });
              !spawned) {
            log::debug(log::kUpdater, "update check failed: {}", spawned.error());
          }
          // The next deadline counts from woke, not from next: a wake due at 123 s that comes at
          // 500 s schedules the following one at 620 s.
          next = woke + kCheckInterval;
        }
      });
  if (!started) {
    // A checker thread that cannot be started is treated as fatal through panic instead of being
    // reported.
    panic("failed to spawn thread: " + started.error());
  }
}

void check_now(const ShellHandle& handle) {
  check_now(handle, UpdaterEnvironment::current());
}

void check_now(const ShellHandle& handle, UpdaterEnvironment environment) {
  // Each branch emits exactly one event: an error, the available version, or none with a null
  // payload.
  auto started = handle.spawn_waiting([handle, environment = std::move(environment)] {
    auto outcome = check(handle, environment);
    if (!outcome) {
      emit_ignoring_failure(handle, "update://error", outcome.error());
    } else if (*outcome) {
      emit_ignoring_failure(handle, "update://available", **outcome);
    } else {
      emit_ignoring_failure(handle, "update://none", nullptr);
    }
  });
  if (!started) {
    // If the task cannot be spawned, the failure still reaches the page as an error event, so the
    // one-event rule holds here too.
    emit_ignoring_failure(handle, "update://error", started.error());
  }
}

Result<std::optional<std::string>> check_for_updates(const ShellHandle& handle) {
  return check(handle);
}

Result<std::optional<std::string>> check_for_updates(const ShellHandle& handle,
                                                     const UpdaterEnvironment& environment) {
  return check(handle, environment);
}

Result<void> install_update(const ShellHandle& handle) {
  return install_update(handle, UpdaterEnvironment::current());
}

Result<void> install_update(const ShellHandle& handle, const UpdaterEnvironment& environment) {
  if (!updates_supported(handle)) {
    return fail("this build has no updater");
  }
  // The check is repeated with the install time-out rather than reusing an earlier result, so the
  // release installed is the one the endpoint offers now.
  auto round = ask_for_release(handle, kInstallTimeoutSeconds, environment);
  if (!round) {
    return std::move(round).take_error();
  }
  if (!round->newer) {
    return fail("no update available");
  }
  const UpdateClient& client = round->client;
  const UpdateRecord& record = *round->newer;
  ProgressCounter progress([&handle](const nlohmann::json& payload) {
    emit_ignoring_failure(handle, "update://progress", payload);
  });
  auto archive = download_archive(client, record, progress.callbacks());
  if (!archive) {
    return std::move(archive).take_error();
  }
  const auto bytes = archive->bytes();
  // The archive is checked against the record's signature, the configured key and the version the
  // endpoint announced. Installation is reached only when all of these pass.
  if (auto verified = verify_update(bytes, record.signature, client.pubkey, record.version);
      !verified) {
    return verified;
  }
  InstallEnvironment install_environment{client.executable, environment.temp_dir,
                                         environment.privileged_runner,
                                         environment.folder_writable};
  if (auto installed = install_update_archive(bytes, install_environment); !installed) {
    return installed;
  }
  // Restart is requested only after a successful installation.
  handle.restart();
  return {};
}

}  // namespace pexil::updater
