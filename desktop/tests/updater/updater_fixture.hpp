#pragma once
// The common ground of the updater's flow tests: one HTTPS release server per test, a test
// CA handed to the update client through its environment, a recording backend and a
// description with the "updater" entry pointing at the server.

#include <gtest/gtest.h>

#include "recording_backend.hpp"
#include "server_fixture.hpp"
#include "updater/updater.hpp"

namespace pexil::updater::testing {

using nlohmann::json;
using pexil::testing::make_test_handle;
using pexil::testing::RecordingBackend;
using namespace std::chrono_literals;

constexpr auto kManifestPath = "/downloads/desktop/latest.json";

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new TestCertificates(); }
  static void TearDownTestSuite() { delete certificates_; }

  void SetUp() override {
    server_ = std::make_unique<ReleaseServer>(certificates_);
    environment_.platform = {"linux", "x86_64"};
    environment_.executable = "/nonexistent/bin/Pexil";
    environment_.temp_dir = "/tmp";
    environment_.root_certificates = certificates_->ca_pem();
  }

  std::shared_ptr<description::Description> description(
      const std::string& version = "0.2.9",
      std::optional<std::vector<std::string>> endpoints = std::nullopt) {
    auto d = std::make_shared<description::Description>();
    d->config.product_site = "https://pexil.example";
    d->package.version = *parse_semver(version);
    d->package.version_text = version;
    d->config.plugins["updater"] = {
        {"endpoints", endpoints ? json(*endpoints) : json::array({server_->url(kManifestPath)})},
        {"pubkey", "unused by checks"},
        {"windows", {{"installMode", "passive"}}}};
    return d;
  }
  shell::ShellHandle handle(std::shared_ptr<const description::Description> d) {
    return make_test_handle(backend_, std::move(d), shared_runtime());
  }
  // Tasks hold handle copies; a runtime whose last owner is one of its own tasks would join
  // its own worker, so the tests share one that lives as long as the process.
  static std::shared_ptr<shell::TaskRuntime> shared_runtime() {
    static auto* runtime = new shell::TaskRuntime(4);
    return {runtime, [](shell::TaskRuntime*) {}};
  }
  static json linux_entry() {
    return {{"linux-x86_64", {{"url", "https://h/linux.tar.gz"}, {"signature", "s"}}}};
  }

  static TestCertificates* certificates_;
  std::unique_ptr<ReleaseServer> server_;
  std::shared_ptr<RecordingBackend> backend_ = std::make_shared<RecordingBackend>();
  UpdaterEnvironment environment_;
};
inline TestCertificates* UpdaterTest::certificates_ = nullptr;

}  // namespace pexil::updater::testing
