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

// The most bytes a release server's answers may hold. A manifest is a few hundred bytes; an
// archive is the whole program, a few tens of megabytes. An archive is held to its
// Content-Length when the server sends one, and to this bound when it does not.
inline constexpr std::uint64_t kMostManifestBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMostArchiveBytes = std::uint64_t{1} << 30;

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
  // The largest archive a download takes, whatever the server announces.
  std::uint64_t most_archive_bytes = kMostArchiveBytes;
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
// entry. Nothing when the endpoint has no newer release. A manifest longer than
// kMostManifestBytes fails as the HTTP client's failure, and one that nests deeper than the
// bound of all outside JSON (shell::kMaxInputNesting) as a body that cannot be decoded.
Result<std::optional<UpdateRecord>> check_release(const UpdateClient& client);

}  // namespace pexil::updater
