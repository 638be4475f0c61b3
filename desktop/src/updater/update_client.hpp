#pragma once
// The update client: everything one check or installation needs, built from the
// configuration's "updater" entry. One per check; never shared or kept.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "base/semver.hpp"

namespace pexil::updater {

// The component's name and version as its user agent shows them.
inline constexpr std::string_view kUserAgent = "pexil-updater/1.0.0";

// The component's own log target: its records (failed requests, unsuccessful statuses and
// unreadable manifests at error, a download address without https at warn) are not the
// shell's `pexil_desktop_lib::updater` records, which the periodic checker keeps at debug
// for anything but a newer release.
inline constexpr std::string_view kClientLogTarget = "pexil_updater::client";

struct UpdateClient {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  std::chrono::seconds timeout{30};
  SemVer current_version;
  std::vector<std::string> platform_keys;
  std::filesystem::path executable;
  // PEM roots trusted instead of the system's trust store; empty (the shipped program): the
  // system's.
  std::string root_certificates;
};

// What a check yields for a newer release.
struct UpdateRecord {
  std::string version;  // canonical text, without leading "v"
  std::string download_url;
  std::string signature;
  nlohmann::json manifest;
};

// Builds the client from the "updater" entry (endpoints and pubkey).
Result<UpdateClient> build_update_client(const nlohmann::json& updater_entry,
                                         std::chrono::seconds timeout, SemVer current_version,
                                         std::vector<std::string> platform_keys,
                                         std::filesystem::path executable);

// The release check: the endpoints in order, the manifest, the comparison, the platform
// entry. Nothing when the endpoint has no newer release.
Result<std::optional<UpdateRecord>> check_release(const UpdateClient& client);

}  // namespace pexil::updater
