/*
 * Builds the update client from configuration and runs one release check. Each endpoint is asked
 * in order for a JSON manifest, and the first readable one is compared against the running
 * version. A newer release becomes an UpdateRecord carrying its platform's archive address and
 * signature. Transport failures, unsuccessful statuses and unreadable manifests move on to the
 * next endpoint, while excessive nesting and JSON syntax errors end the check at once.
 */
#include "updater/update_client.hpp"

#include "base/log.hpp"
#include "net/http_client.hpp"
#include "shell/input_nesting.hpp"
#include "updater/manifest.hpp"

namespace pexil::updater {

Result<UpdateClient> build_update_client(const nlohmann::json& updater_entry,
                                         std::chrono::seconds timeout, SemVer current_version,
                                         std::vector<std::string> platform_keys,
                                         std::filesystem::path executable) {
  UpdateClient client;
  // A missing or non-object entry, non-string endpoints and a non-string pubkey are all skipped
  // silently. Only an empty endpoint list fails, so pubkey may still be empty here.
  if (updater_entry.is_object()) {
    if (auto endpoints = updater_entry.find("endpoints");
        endpoints != updater_entry.end() && endpoints->is_array()) {
      for (const auto& endpoint : *endpoints) {
        if (endpoint.is_string()) {
          client.endpoints.push_back(endpoint.get<std::string>());
        }
      }
    }
    if (auto pubkey = updater_entry.find("pubkey");
        pubkey != updater_entry.end() && pubkey->is_string()) {
      client.pubkey = pubkey->get<std::string>();
    }
  }
  if (client.endpoints.empty()) {
    return fail("Updater does not have any endpoints set.");
  }
  client.timeout = timeout;
  client.current_version = std::move(current_version);
  client.platform_keys = std::move(platform_keys);
  client.executable = std::move(executable);
  return client;
}

Result<std::optional<UpdateRecord>> check_release(const UpdateClient& client) {
  std::optional<std::string> remembered_error;
  std::optional<ReleaseManifest> manifest;
  for (const auto& endpoint : client.endpoints) {
    net::HttpRequest request;
    request.url = endpoint;
    request.headers = {{"Accept", "application/json"}};
    request.user_agent = std::string(kUserAgent);
    request.timeout = client.timeout;
    request.ca_pem = client.root_certificates;
    request.most_body_bytes = kMostManifestBytes;
    auto response = net::perform(request);
    if (!response) {
      log::error(kClientLogTarget, "failed to check for updates: {}", response.error());
      // The latest transport or manifest error is remembered, so when no endpoint succeeds the
      // check reports that error instead of the generic one.
      remembered_error = response.error();
      continue;
    }
    // A non-2xx status is logged but not remembered, so an error from an earlier endpoint stays
    // the one reported.
    if (response->status < 200 || response->status > 299) {
      log::error(kClientLogTarget, "update endpoint did not respond with a successful status code");
      continue;
    }
    // A 204 answer ends the whole check as "no update" without trying later endpoints.
    if (response->status == 204) {
      return std::optional<UpdateRecord>();
    }
    // Read within the same depth as every other outside JSON, so that neither parsing nor
    // the manifest's copy kept in the record recurses without a bound.
    if (!shell::nesting_within(response->body)) {
      return fail("error decoding response body: the manifest nests deeper than " +
                  std::to_string(shell::kMaxInputNesting) + " levels");
    }
    nlohmann::json body;
    try {
      body = nlohmann::json::parse(response->body);
    } catch (const nlohmann::json::exception& error) {
      return fail(std::string("error decoding response body: ") + error.what());
    }
    auto read = read_manifest(body);
    if (!read) {
      log::error(kClientLogTarget, "failed to deserialize update response: {}", read.error());
      remembered_error = read.error();
      continue;
    }
    // A successful read clears any error left by an earlier endpoint, so the check goes on with
    // this manifest.
    remembered_error.reset();
    manifest = std::move(*read);
    break;
  }
  if (remembered_error) {
    return fail(*remembered_error);
  }
  if (!manifest) {
    return fail("Could not fetch a valid release JSON from the remote");
  }
  // Equal versions count as no update, so an endpoint serving the installed release yields
  // nothing.
  if (compare(manifest->version, client.current_version) <= 0) {
    return std::optional<UpdateRecord>();
  }
  auto download = pick_download(*manifest, client.platform_keys);
  if (!download) {
    return std::move(download).take_error();
  }
  // The record's version text is rebuilt by to_text rather than copied from the manifest, and the
  // parsed manifest's raw JSON moves into the record.
  return std::optional<UpdateRecord>(
      UpdateRecord{to_text(manifest->version), std::move(download->url),
                   std::move(download->signature), std::move(manifest->raw)});
}

}  // namespace pexil::updater
