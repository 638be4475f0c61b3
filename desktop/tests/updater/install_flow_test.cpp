// `install_update` end to end: a local HTTPS release server, archives signed at run time by
// Debian's minisign, a temporary install folder and the start of the new version.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "updater/download.hpp"
#include "updater_fixture.hpp"

namespace pexil::updater {
namespace {

using nlohmann::json;
using pexil::testing::RecordingBackend;
using testing::kManifestPath;
using testing::MinisignKey;
using testing::snapshot;
using testing::TarBuilder;
using testing::TempFolder;
namespace fs = std::filesystem;

// The archive's path on the release server, and the key by which the tests look up its requests in
// `server_->seen()` and `server_->count()`.
constexpr auto kArchivePath = "/downloads/desktop/Pexil-0.3.0.tar.gz";

// Each test starts from an installed 0.2.9 under a temporary root. It uses the base fixture's
// `server_`, `backend_`, `environment_`, `handle` and `description`.
class InstallFlow : public testing::UpdaterTest {
 protected:
  // Each key pair runs the minisign command, so both are made once per suite rather than per test.
  // The base suite's setup runs first, so its state exists before them.
  static void SetUpTestSuite() {
    UpdaterTest::SetUpTestSuite();
    key_ = new MinisignKey();
    other_key_ = new MinisignKey();
  }
  // Teardown runs in the reverse order of setup: the keys go before the base suite's state.
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
    UpdaterTest::TearDownTestSuite();
  }

  // Writes a program that prints 0.2.9 and an old notes file, then points the environment at them.
  // `before_` is taken last so that `expect_untouched` compares against exactly this state.
  // Calling it again later rewrites the same files and takes a fresh snapshot.
  void SetUp() override {
    UpdaterTest::SetUp();
    testing::write_file(executable_, "#!/bin/sh\necho 0.2.9\n", 0755);
    testing::write_file(install_ / "share/notes.txt", "old");
    fs::create_directories(temp_);
    environment_.executable = executable_;
    environment_.temp_dir = temp_;
    before_ = snapshot(install_);
  }

  // Only `key_`'s public key is trusted, so anything signed with `other_key_` must be refused.
  std::shared_ptr<description::Description> signed_description() {
    auto d = description();
    d->config.plugins["updater"]["pubkey"] = key_->pubkey_base64();
    return d;
  }
  // The new tree has a top folder Pexil with an executable that prints 0.3.0 and notes reading
  // "new". After an install, running `executable_` and reading the notes show whether the swap
  // happened.
  static std::string new_archive() {
    return TarBuilder()
        .folder("Pexil")
        .file("Pexil/bin/Pexil", "#!/bin/sh\necho 0.3.0\n", 0755)
        .file("Pexil/share/notes.txt", "new")
        .finish();
  }
  // Serves the manifest with a single linux-x86_64-app entry. The version goes in as written, so
  // "v0.3.0" (with a prefix) and the not-newer "0.2.9" both reach the updater's version
  // comparison.
  void offer(const std::string& version, const std::string& archive_url,
             const std::string& signature) {
    server_->serve(kManifestPath, 200,
                   json{{"version", version},
                        {"pub_date", "2026-01-31T09:05:07Z"},
                        {"platforms",
                         {{"linux-x86_64-app", {{"url", archive_url}, {"signature", signature}}}}}}
                       .dump());
  }
  std::vector<json> progress() const {
    std::vector<json> payloads;
    for (const auto& event : backend_->events_named("update://progress")) {
      payloads.push_back(event.payload);
    }
    return payloads;
  }
  // A failed update must leave the install folder byte for byte as it was, leave the temporary
  // folder empty and never restart.
  void expect_untouched() const {
    EXPECT_EQ(snapshot(install_), before_);
    EXPECT_TRUE(fs::is_empty(temp_));
    EXPECT_EQ(backend_->restarts(), 0);
  }

  // Suite-wide keys, allocated in SetUpTestSuite and freed in TearDownTestSuite.
  static MinisignKey* key_;
  static MinisignKey* other_key_;
  TempFolder root_;
  fs::path install_ = root_ / "opt/Pexil";
  fs::path executable_ = install_ / "bin/Pexil";
  fs::path temp_ = root_ / "tmp";
  std::map<std::string, std::string> before_;
};
MinisignKey* InstallFlow::key_ = nullptr;
MinisignKey* InstallFlow::other_key_ = nullptr;

// Runs one full install for each signature kind and transfer label, resetting the install between
// cases.
TEST_F(InstallFlow, InstallsRestartsAndTheNewVersionStarts) {
  struct Case {
    MinisignKey::Kind kind;
    const char* comment;
    const char* content_encoding;  // what a static server may label a .tar.gz with
  };
  // Cases: a prehashed signature whose trusted comment names v0.3.0, the same version the manifest
  // announces; a legacy signature; and a response labelled Content-Encoding: gzip.
  for (const auto& c : {Case{MinisignKey::Kind::kPrehashed, "timestamp:1\tversion:v0.3.0", ""},
                        Case{MinisignKey::Kind::kLegacy, "", ""},
                        Case{MinisignKey::Kind::kPrehashed, "", "gzip"}}) {
    // The first iteration has already been set up by the framework. Calling SetUp again rewrites
    // the 0.2.9 program that the previous case replaced and refreshes `before_`.
    SetUp();
    const auto archive = new_archive();
    // The handler keeps its own copy of the archive, because the server calls it after this loop
    // iteration's locals could be gone. The signature covers the gzip bytes as served, so the gzip
    // case passes only if the client keeps them as they were sent.
    server_->on(kArchivePath, [archive, encoding = std::string(c.content_encoding)](
                                  const httplib::Request&, httplib::Response& response) {
      if (!encoding.empty()) {
        response.set_header("Content-Encoding", encoding);
      }
      response.set_content(archive, "application/octet-stream");
    });
    offer("v0.3.0", server_->url(kArchivePath), key_->sign(archive, c.kind, c.comment));

    // Must succeed, restart exactly once, and leave the new program, the new notes and an empty
    // temporary folder.
    auto installed = install_update(handle(signed_description()), environment_);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(backend_->restarts(), 1);
    // What the restart starts: the same path, now the new version.
    EXPECT_EQ(testing::run(executable_.string()), "0.3.0\n");
    EXPECT_EQ(testing::read_file(install_ / "share/notes.txt"), "new");
    EXPECT_TRUE(fs::is_empty(temp_));

    // Three progress rules: the last payload is [1, 1]; the one before it is [size, size]; and the
    // downloaded count rises strictly across all payloads before the last. For example [1000, N],
    // [2000, N], [N, N], [1, 1].
    auto payloads = progress();
    ASSERT_GE(payloads.size(), 2u);
    EXPECT_EQ(payloads.back(), json::array({1, 1}));
    EXPECT_EQ(payloads[payloads.size() - 2], json::array({archive.size(), archive.size()}));
    for (std::size_t i = 1; i + 1 < payloads.size(); ++i) {
      EXPECT_GT(payloads[i][0].get<std::uint64_t>(), payloads[i - 1][0].get<std::uint64_t>());
    }
    // Every request for the archive asks for application/octet-stream, sends the updater's user
    // agent and does not ask for a content encoding.
    for (const auto& seen : server_->seen()) {
      if (seen.path == kArchivePath) {
        EXPECT_EQ(seen.accept, "application/octet-stream");
        EXPECT_EQ(seen.user_agent, std::string(kUserAgent));
        EXPECT_FALSE(seen.asks_for_encoding);
      }
    }
    // A fresh backend makes the next case count restarts and progress from zero. Removing opt lets
    // SetUp rebuild the install folder from nothing.
    backend_ = std::make_shared<RecordingBackend>();
    fs::remove_all(root_.path() / "opt");
  }
}

// Everything but the entries under `folder` (a path relative to the snapshot's root).
std::map<std::string, std::string> outside(std::map<std::string, std::string> files,
                                           const std::string& folder) {
  // The "/" suffix keeps siblings that share the prefix. With folder "home/Apps/Pexil",
  // "home/Apps/Pexil/bin" is dropped but "home/Apps/Pexil-data" stays.
  std::erase_if(files, [&](const auto& entry) {
    return entry.first == folder || entry.first.starts_with(folder + "/");
  });
  return files;
}

// An install folder in the home folder, among other programs and their data: the update
// replaces that folder and touches nothing else; a copy in ~/.local/bin is refused whole.
TEST_F(InstallFlow, AnUpdateReplacesItsOwnFolderAndNothingOutsideIt) {
  // HOME points at the test's own home, so the updater's rule about the home folder applies to
  // this tree.
  const fs::path home = root_ / "home";
  testing::ScopedHome scoped_home(home);
  const fs::path app = home / "Apps/Pexil";
  testing::write_file(app / "bin/Pexil", "#!/bin/sh\necho 0.2.9\n", 0755);
  testing::write_file(app / "share/old-only.txt", "old");
  testing::write_file(home / "Apps/Other/bin/other", "#!/bin/sh\n", 0755);
  testing::write_file(home / ".local/bin/Pexil", "#!/bin/sh\necho 0.2.9\n", 0755);
  testing::write_file(home / ".local/share/other-app/data", "another program's data");
  testing::write_file(home / "notes.txt", "the user's own");
  const auto archive = new_archive();
  server_->serve(kArchivePath, 200, archive, "application/octet-stream");
  offer("0.3.0", server_->url(kArchivePath), key_->sign(archive, MinisignKey::Kind::kPrehashed));

  // Refused from ~/.local/bin, with nothing moved.
  const auto untouched = snapshot(root_.path());
  // First pass: the program lies in ~/.local/bin. The error must begin by naming that path, and
  // the snapshot of the whole root (home, opt and tmp) must not change.
  environment_.executable = home / ".local/bin/Pexil";
  auto refused = install_update(handle(signed_description()), environment_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("the program lies at " +
                                          (home / ".local/bin/Pexil").string() + ", which is"))
      << refused.error();
  EXPECT_EQ(snapshot(root_.path()), untouched);
  EXPECT_EQ(backend_->restarts(), 0);

  // Installed in ~/Apps/Pexil.
  environment_.executable = app / "bin/Pexil";
  // Second pass, same manifest: the program now lies in ~/Apps/Pexil. Everything outside that
  // folder must be identical to the first snapshot.
  auto installed = install_update(handle(signed_description()), environment_);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(testing::run((app / "bin/Pexil").string()), "0.3.0\n");
  const auto after = snapshot(root_.path());
  EXPECT_EQ(outside(after, "home/Apps/Pexil"), outside(untouched, "home/Apps/Pexil"));
  // Four entries means old-only.txt is gone and nothing extra was left inside.
  EXPECT_EQ(snapshot(app).size(), 4u);  // bin, bin/Pexil, share, share/notes.txt
  EXPECT_EQ(testing::read_file(app / "share/notes.txt"), "new");
  EXPECT_TRUE(fs::is_empty(temp_));
}

// Each case must fail with its exact message and leave everything as before. Its progress events
// show whether the download happened.
TEST_F(InstallFlow, FailuresLeaveTheInstallFolderUntouched) {
  const auto archive = new_archive();
  server_->serve(kArchivePath, 200, archive, "application/octet-stream");
  // The 500 response has a large body, but the expected error names only the status.
  server_->serve("/broken.tar.gz", 500, std::string(100000, 'e'), "application/octet-stream");
  const auto without_program =
      TarBuilder().folder("Pexil").file("Pexil/share/notes.txt", "new").finish();
  server_->serve("/without-program.tar.gz", 200, without_program, "application/octet-stream");
  struct Case {
    const char* name;
    std::string version;
    std::string signature;
    std::string url;
    std::string text;
    bool downloads;
  };
  // `downloads` marks the failures that happen after the archive was fetched: signature checks and
  // the program check, whose progress ends in [1, 1]. HTTP errors and "not newer" send no progress
  // at all.
  const Case cases[] = {
      {"wrong signature", "0.3.0", key_->sign(archive + "tampered", MinisignKey::Kind::kPrehashed),
       server_->url(kArchivePath), "The signature verification failed", true},
      {"another key", "0.3.0", other_key_->sign(archive, MinisignKey::Kind::kPrehashed),
       server_->url(kArchivePath),
       "The signature was created with a different key than the one provided", true},
      {"signed for another version", "0.3.1",
       key_->sign(archive, MinisignKey::Kind::kPrehashed, "version:0.3.0"),
       server_->url(kArchivePath),
       "The update was signed for version 0.3.0 but the update endpoint announced version 0.3.1. "
       "The endpoint response may have been tampered with to force installing a different "
       "release.",
       true},
      {"download answers 404", "0.3.0", key_->sign(archive, MinisignKey::Kind::kPrehashed),
       server_->url("/nothing-here.tar.gz"), "`Download request failed with status: 404 Not Found`",
       false},
      {"download answers 500 with a body", "0.3.0",
       key_->sign(archive, MinisignKey::Kind::kPrehashed), server_->url("/broken.tar.gz"),
       "`Download request failed with status: 500 Internal Server Error`", false},
      {"archive without the program", "0.3.0",
       key_->sign(without_program, MinisignKey::Kind::kPrehashed),
       server_->url("/without-program.tar.gz"), "the update does not contain bin/Pexil", true},
      {"not newer", "0.2.9", key_->sign(archive, MinisignKey::Kind::kPrehashed),
       server_->url(kArchivePath), "no update available", false},
  };
  // The install folder is not rebuilt between cases, since each case must leave it exactly as
  // `before_`. Only the backend is renewed, so that progress starts empty.
  for (const auto& c : cases) {
    backend_ = std::make_shared<RecordingBackend>();
    offer(c.version, c.url, c.signature);
    auto installed = install_update(handle(signed_description()), environment_);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.text) << c.name;
    expect_untouched();
    auto payloads = progress();
    if (c.downloads) {
      ASSERT_FALSE(payloads.empty()) << c.name;
      EXPECT_EQ(payloads.back(), json::array({1, 1})) << c.name;
    } else {
      EXPECT_TRUE(payloads.empty()) << c.name;
    }
  }
}

TEST_F(InstallFlow, NotNewerNeverDownloads) {
  server_->serve(kArchivePath, 200, new_archive(), "application/octet-stream");
  // The signature "unused" is never checked. The version comparison refuses first, and the count
  // of 0 shows the archive was never requested.
  offer("0.2.9", server_->url(kArchivePath), "unused");
  auto installed = install_update(handle(signed_description()), environment_);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "no update available");
  EXPECT_EQ(server_->count(kArchivePath), 0u);
}

TEST_F(InstallFlow, WithoutUpdaterEntry) {
  // With the plugin entries cleared there is no updater entry, so the call must fail before
  // contacting the server at all.
  auto d = signed_description();
  d->config.plugins.clear();
  auto installed = install_update(handle(d), environment_);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "this build has no updater");
  EXPECT_TRUE(server_->seen().empty());
}

TEST_F(InstallFlow, WithoutContentLengthEveryTotalIsNull) {
  const auto archive = new_archive();
  // A chunked response carries no Content-Length. The archive goes out in 1000-byte slices, and
  // the last slice is the rest: a 2500-byte archive is sent as 1000, 1000, 500.
  server_->on(kArchivePath, [archive](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream", [archive](size_t, httplib::DataSink& sink) {
          for (std::size_t at = 0; at < archive.size(); at += 1000) {
            sink.write(archive.data() + at, std::min<std::size_t>(1000, archive.size() - at));
          }
          sink.done();
          return true;
        });
  });
  offer("0.3.0", server_->url(kArchivePath), key_->sign(archive, MinisignKey::Kind::kPrehashed));
  ASSERT_TRUE(install_update(handle(signed_description()), environment_));
  auto payloads = progress();
  ASSERT_GE(payloads.size(), 2u);
  // Every payload except the final [1, 1] has a null total. The one before last still reports the
  // full byte count.
  for (std::size_t i = 0; i + 1 < payloads.size(); ++i) {
    EXPECT_TRUE(payloads[i][1].is_null()) << payloads[i];
  }
  EXPECT_EQ(payloads[payloads.size() - 2][0], archive.size());
  EXPECT_EQ(payloads.back(), json::array({1, 1}));
}

TEST_F(InstallFlow, PlainHttpDownloadIsHandledLikeAnyOtherWithAWarning) {
  TempFolder logs;
  // The client's warning goes to a log file at Info level. The log is uninstalled before the file
  // is read and searched.
  log::install_log({log::Level::kInfo, false, logs / "Pexil.log"});
  testing::LocalServer plain;
  const auto archive = new_archive();
  // A LocalServer without certificates serves plain http. The download must still succeed, and the
  // log must carry the warning that names the URL.
  plain.routes().Get(kArchivePath, [archive](const httplib::Request&, httplib::Response& response) {
    response.set_content(archive, "application/octet-stream");
  });
  plain.start();
  offer("0.3.0", plain.url(kArchivePath), key_->sign(archive, MinisignKey::Kind::kPrehashed));
  auto installed = install_update(handle(signed_description()), environment_);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(testing::run(executable_.string()), "0.3.0\n");
  log::uninstall_log();
  EXPECT_NE(testing::read_file(logs / "Pexil.log")
                .find("[pexil_updater::client][WARN] the update download URL " +
                      plain.url(kArchivePath) + " does not use the `https` protocol"),
            std::string::npos);
}

TEST_F(InstallFlow, HostileArchiveSignedByTheRightKeyIsStillRefused) {
  // Correctly signed by the trusted key, yet it holds a link that climbs out of the tree. It must
  // be refused with everything untouched.
  const auto archive = TarBuilder()
                           .folder("Pexil")
                           .file("Pexil/bin/Pexil", "#!/bin/sh\necho evil\n", 0755)
                           .symlink("Pexil/share/escape", "../../../..")
                           .finish();
  server_->serve(kArchivePath, 200, archive, "application/octet-stream");
  offer("0.3.0", server_->url(kArchivePath), key_->sign(archive, MinisignKey::Kind::kPrehashed));
  auto installed = install_update(handle(signed_description()), environment_);
  ASSERT_FALSE(installed);
  expect_untouched();
}

// Each chunk adds to a running total: 16384, then 16384 + 16384 = 32768, then + 100 = 32868.
// on_end then adds [1, 1].
TEST(DownloadProgress, OnePayloadPerChunkThenOneOne) {
  std::vector<json> payloads;
  ProgressCounter counter([&](const json& payload) { payloads.push_back(payload); });
  auto callbacks = counter.callbacks();
  for (std::size_t chunk : {16384u, 16384u, 100u}) {
    callbacks.on_chunk(chunk, 32868);
  }
  callbacks.on_end();
  EXPECT_EQ(payloads, (std::vector<json>{{16384, 32868}, {32768, 32868}, {32868, 32868}, {1, 1}}));

  payloads.clear();
  // With no total the second element is null, and on_end still sends [1, 1].
  ProgressCounter unknown([&](const json& payload) { payloads.push_back(payload); });
  auto without_total = unknown.callbacks();
  without_total.on_chunk(10, std::nullopt);
  without_total.on_end();
  EXPECT_EQ(payloads, (std::vector<json>{{10, nullptr}, {1, 1}}));
}

// Accepted: decimal digits with at most one leading "+", up to 18446744073709551615. One more
// overflows and is refused, as are a minus sign, empty text, a bare "+", inner spaces, hex and a
// doubled "+".
TEST(DownloadProgress, ContentLengthRule) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"32868", 32868},
      {"+32868", 32868},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"12 34", std::nullopt},
      {"0x10", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& [text, total] : cases) {
    EXPECT_EQ(parse_content_length(text), total) << text;
  }
}

}  // namespace
}  // namespace pexil::updater
