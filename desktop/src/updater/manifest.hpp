#pragma once
// The release manifest that the update endpoint serves, read strictly: members of the
// wrong kind, a version that is no semantic version, a publication time that is not
// RFC 3339 and an incomplete platform entry all fail with a text naming the problem.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "base/semver.hpp"

namespace pexil::updater {

struct ReleaseDownload {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Present when the manifest carries `platforms`; then `url` and `signature` are unused.
  std::optional<std::map<std::string, ReleaseDownload>> platforms;
  std::optional<ReleaseDownload> download;  // the top-level `url` and `signature`
  nlohmann::json raw;
};

Result<ReleaseManifest> read_manifest(const nlohmann::json& value);

// The archive for the first key present, or the top-level download without `platforms`.
Result<ReleaseDownload> pick_download(const ReleaseManifest& manifest,
                                      const std::vector<std::string>& keys);

// RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", optional fraction, "Z" or "±HH:MM".
bool is_rfc3339(std::string_view text);

}  // namespace pexil::updater
