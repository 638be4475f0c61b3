// The checks against a real HTTPS release server on loopback.
#include <gtest/gtest.h>

#include <future>

#include "endless_body.hpp"
#include "peak_memory.hpp"
#include "shell/input_nesting.hpp"
#include "updater_fixture.hpp"

namespace pexil::updater {
namespace {

using nlohmann::json;
using pexil::testing::RecordingBackend;
using testing::kManifestPath;
using namespace std::chrono_literals;

using UpdateChecks = testing::UpdaterTest;

// The leading "v" of "v0.3.0" is dropped from the answer. The single request carries a JSON Accept
// header and the client's user agent, and asks for no content encoding.
TEST_F(UpdateChecks, NewerVersionIsAnsweredWithoutItsLeadingV) {
  server_->serve(kManifestPath, 200,
                 json{{"version", "v0.3.0"},
                      {"notes", "n"},
                      {"pub_date", "2026-01-31T09:05:07Z"},
                      {"platforms", linux_entry()}}
                     .dump());
  auto answer = check_for_updates(handle(description()), environment_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "0.3.0");
  auto seen = server_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].user_agent, std::string(kUserAgent));
  EXPECT_FALSE(seen[0].asks_for_encoding);
}

TEST_F(UpdateChecks, OutcomesOfTheReleaseCheck) {
  struct Case {
    const char* name;
    std::string running;
    int status;
    std::string body;
    // An empty optional means no update, a value is the newer version offered, and fail(text) is
    // the exact error expected.
    Result<std::optional<std::string>> expected;
  };
  // The platform keys are tried in order, and all of them are named when none is found.
  const auto fallback_text =
      "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
      "the response `platforms` object";
  const json aarch64_only = {
      {"darwin-aarch64", {{"url", "https://h/mac.tar.gz"}, {"signature", "s"}}}};
  // 404 and 500 give one generic text, and a missing platform is an error only when the version is
  // newer. "name" stands in for "version", and a top-level url needs a signature but then no
  // platforms. Pre-releases order below their release, so 0.3.0-beta.1 is newer than 0.2.9 but
  // older than 0.3.0. With "version" given twice, the last value, 0.1.0, is taken, so there is no
  // update where 9.9.9 would have offered one.
  const Case cases[] = {
      {"same version", "0.2.9", 200,
       json{{"version", "0.2.9"}, {"platforms", linux_entry()}}.dump(),
       std::optional<std::string>()},
      {"204 without body", "0.2.9", 204, "", std::optional<std::string>()},
      {"404", "0.2.9", 404, "gone", fail("Could not fetch a valid release JSON from the remote")},
      {"500", "0.2.9", 500, "", fail("Could not fetch a valid release JSON from the remote")},
      {"other processor, newer", "0.2.9", 200,
       json{{"version", "0.3.0"}, {"platforms", aarch64_only}}.dump(), fail(fallback_text)},
      {"other processor, older", "0.2.9", 200,
       json{{"version", "0.2.0"}, {"platforms", aarch64_only}}.dump(),
       std::optional<std::string>()},
      {"name for version", "0.2.9", 200,
       json{{"name", "0.3.0"}, {"platforms", linux_entry()}}.dump(),
       std::optional<std::string>("0.3.0")},
      {"bad pub_date", "0.2.9", 200,
       json{{"version", "0.3.0"}, {"pub_date", "31/01/2026"}, {"platforms", linux_entry()}}.dump(),
       fail("invalid value for field `pub_date`: `31/01/2026` is not an RFC 3339 date-time")},
      {"url without signature", "0.2.9", 200,
       json{{"version", "0.3.0"}, {"url", "https://h/a.tar.gz"}}.dump(),
       fail("the `signature` field was not set on the updater response")},
      {"url and signature without platforms", "0.2.9", 200,
       json{{"version", "0.3.0"}, {"url", "https://h/a.tar.gz"}, {"signature", "s"}}.dump(),
       std::optional<std::string>("0.3.0")},
      {"pre-release newer than running", "0.2.9", 200,
       json{{"version", "0.3.0-beta.1"}, {"platforms", linux_entry()}}.dump(),
       std::optional<std::string>("0.3.0-beta.1")},
      {"pre-release older than running", "0.3.0", 200,
       json{{"version", "0.3.0-beta.1"}, {"platforms", linux_entry()}}.dump(),
       std::optional<std::string>()},
      {"member twice, last wins", "0.2.9", 200,
       R"({"version":"9.9.9","version":"0.1.0","url":"https://h/a","signature":"s"})",
       std::optional<std::string>()},
  };
  for (const auto& c : cases) {
    server_->serve(kManifestPath, c.status, c.body);
    auto answer = check_for_updates(handle(description(c.running)), environment_);
    // Success is compared first, so that *answer and error() are each read only on the side the
    // case expects.
    ASSERT_EQ(answer.ok(), c.expected.ok()) << c.name << ": " << (answer ? "" : answer.error());
    if (answer) {
      EXPECT_EQ(*answer, *c.expected) << c.name;
    } else {
      EXPECT_EQ(answer.error(), c.expected.error()) << c.name;
    }
  }
}

// A 200 body that is not JSON ends the check at once. The second endpoint, which would offer an
// update, is never asked, unlike after a 404, which moves on to the next endpoint.
TEST_F(UpdateChecks, BodyThatIsNotJsonEndsTheCheckWithTheDecodingError) {
  server_->serve(kManifestPath, 200, "<html>not json</html>", "text/html");
  server_->serve("/second.json", 200,
                 json{{"version", "0.3.0"}, {"platforms", linux_entry()}}.dump());
  auto answer = check_for_updates(
      handle(description("0.2.9", std::vector<std::string>{server_->url(kManifestPath),
                                                           server_->url("/second.json")})),
      environment_);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("error decoding response body: ")) << answer.error();
  EXPECT_EQ(server_->count("/second.json"), 0u);
}

// A manifest is read within the same depth as every other outside JSON: a member nested
// 200,000 levels deep (a 400 KB body) is refused, and the check lives to answer.
TEST_F(UpdateChecks, AManifestNestedDeeperThanTheBoundIsRefused) {
  // Every other member is valid, so only the depth of "deep" can cause the refusal.
  constexpr std::size_t kLevels = 200'000;
  server_->serve(kManifestPath, 200,
                 R"({"version":"0.3.0","platforms":)" + linux_entry().dump() + R"(,"deep":)" +
                     std::string(kLevels, '[') + std::string(kLevels, ']') + "}");
  auto answer = check_for_updates(handle(description()), environment_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "error decoding response body: the manifest nests deeper than " +
                                std::to_string(shell::kMaxInputNesting) + " levels");
}

// A body that never ends is cut at the manifest's bound, long before the check's time-out,
// and what the check held stays within that bound and a little room for the test's server.
TEST_F(UpdateChecks, AManifestWithoutEndFailsAtItsBoundWithinBoundedMemory) {
  // The body streams spaces without end. Whitespace alone never completes the JSON, so only the
  // byte bound can stop the read.
  server_->on(kManifestPath, [](const httplib::Request&, httplib::Response& response) {
    pexil::testing::send_without_end(response, "application/json", ' ');
  });
  // This is assigned inside the lambda below, so it needs a value first; any outcome of the check
  // replaces the empty optional.
  Result<std::optional<std::string>> answer = std::optional<std::string>();
  const auto growth = pexil::testing::peak_memory_growth(
      [&] { answer = check_for_updates(handle(description()), environment_); });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Maximum file size exceeded: the response body is longer than " +
                                std::to_string(kMostManifestBytes) + " bytes");
  // peak_memory_growth gives no value where resident memory peaks cannot be read, and the test
  // then fails.
  ASSERT_TRUE(growth) << "the peak of resident memory cannot be read here";
  EXPECT_LT(*growth, kMostManifestBytes + pexil::testing::kMemoryRoom);
}

TEST_F(UpdateChecks, EndpointsAreTriedInOrder) {
  const auto good = json{{"version", "0.3.0"}, {"platforms", linux_entry()}}.dump();
  server_->serve("/good.json", 200, good);
  server_->serve("/missing.json", 404, "");
  // This manifest has a version but neither platforms nor url, so it fails validation.
  server_->serve("/invalid.json", 200, json{{"version", "0.3.0"}}.dump());
  // A port that nobody listens on: bound, then closed.
  const std::string closed = testing::closed_port_url("/latest.json");
  struct Case {
    std::vector<std::string> endpoints;
    bool ok;
    std::string text;
  };
  // A 404 or a closed port passes on to the next endpoint. After the invalid manifest, its
  // validation text is reported rather than the 404 that follows it, and a lone 404 gives the
  // generic text.
  const Case cases[] = {
      {{server_->url("/missing.json"), server_->url("/good.json")}, true, ""},
      {{closed, server_->url("/good.json")}, true, ""},
      {{server_->url("/invalid.json"), server_->url("/missing.json")},
       false,
       "the `url` field was not set on the updater response"},
      {{server_->url("/missing.json")},
       false,
       "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    auto answer = check_for_updates(handle(description("0.2.9", c.endpoints)), environment_);
    ASSERT_EQ(answer.ok(), c.ok) << c.endpoints[0] << (answer ? "" : answer.error());
    if (!c.ok) {
      EXPECT_EQ(answer.error(), c.text);
    }
  }
  // A lone closed port fails with the transport's own text, which is not pinned, only required to
  // be non-empty.
  auto transport_failure = check_for_updates(
      handle(description("0.2.9", std::vector<std::string>{closed})), environment_);
  ASSERT_FALSE(transport_failure);
  EXPECT_FALSE(transport_failure.error().empty());
}

TEST_F(UpdateChecks, RedirectsAreFollowedOnlyWhileTheyStayOnHttps) {
  const auto newer = json{{"version", "0.3.0"}, {"platforms", linux_entry()}}.dump();
  testing::ReleaseServer other(certificates_);  // another https origin
  testing::ReleaseServer plain(nullptr);        // plain http
  // Every server offers the same newer manifest at /moved.json, so a case can fail only because of
  // where its redirects lead.
  for (auto* server : {server_.get(), &other, &plain}) {
    server->serve("/moved.json", 200, newer);
  }
  server_->redirect("/same-origin", 302, server_->url("/moved.json"));
  server_->redirect("/other-origin", 308, other.url("/moved.json"));
  server_->redirect("/to-http", 301, plain.url("/moved.json"));
  // Two hops: the first stays on https at another origin, and the second leaves for plain http, so
  // the whole chain is held to https and not just the first redirect.
  server_->redirect("/via-https-to-http", 307, other.url("/to-http"));
  other.redirect("/to-http", 302, plain.url("/moved.json"));
  struct Case {
    std::string endpoint;
    bool ok;
  };
  const Case cases[] = {
      {server_->url("/same-origin"), true},
      {server_->url("/other-origin"), true},
      {server_->url("/to-http"), false},
      {server_->url("/via-https-to-http"), false},
  };
  for (const auto& c : cases) {
    auto answer = check_for_updates(
        handle(description("0.2.9", std::vector<std::string>{c.endpoint})), environment_);
    ASSERT_EQ(answer.ok(), c.ok) << c.endpoint << ": " << (answer ? "" : answer.error());
    if (c.ok) {
      EXPECT_EQ(*answer, "0.3.0");
    } else {
      // A failure of the HTTP client, as for any transport failure.
      EXPECT_TRUE(answer.error().starts_with("Unsupported protocol")) << answer.error();
    }
  }
  // No request at all reached the plain server, so each move to http was refused before
  // connecting.
  EXPECT_TRUE(plain.seen().empty());
}

// The shipped program reads no variables of its own: a CA file named by the environment is
// not trusted, only the roots handed to the client.
TEST_F(UpdateChecks, TrustComesFromTheEnvironmentStructNotFromSslCertFile) {
  server_->serve(kManifestPath, 200,
                 json{{"version", "0.3.0"}, {"platforms", linux_entry()}}.dump());
  // SSL_CERT_FILE names the test CA, so the refused check would have passed had the variable been
  // read.
  ASSERT_EQ(setenv("SSL_CERT_FILE", certificates_->ca_cert.c_str(), 1), 0);
  UpdaterEnvironment system_trust = environment_;
  system_trust.root_certificates.clear();
  auto refused = check_for_updates(handle(description()), system_trust);
  auto trusted = check_for_updates(handle(description()), environment_);
  // The variable is unset before any assertion, since a failing ASSERT returns at once and would
  // leave it set for later tests.
  unsetenv("SSL_CERT_FILE");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(*trusted, "0.3.0");
  // The refused check ended in the TLS handshake, before any request was made.
  EXPECT_EQ(server_->count(kManifestPath), 1u);
}

TEST_F(UpdateChecks, WithoutUpdaterEntryNothingIsSupported) {
  auto d = description();
  // Clearing the plugins removes the updater entry.
  d->config.plugins.clear();
  auto h = handle(d);
  EXPECT_FALSE(updates_supported(h));
  auto answer = check_for_updates(h, environment_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "this build has no updater (a local bin/install-app build); install it from "
            "https://pexil.example/downloads");
  // Neither the support query nor the check sends any request.
  EXPECT_TRUE(server_->seen().empty());
}

TEST_F(UpdateChecks, ClientNeedsEndpoints) {
  // The second argument becomes the timeout in seconds, as built->timeout shows below. An empty
  // endpoint list fails before any client is built.
  auto client = updater(handle(description("0.2.9", std::vector<std::string>{})), 30, environment_);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "Updater does not have any endpoints set.");
  auto built = updater(handle(description()), 30, environment_);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->timeout, std::chrono::seconds(30));
  // The "-app" key comes first and the plain platform key second, the same order the fallback
  // error lists.
  EXPECT_EQ(built->platform_keys, (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
}

// check_now runs its check in the background and reports through a single event: available with
// the version, none with a null payload, or error with the text.
TEST_F(UpdateChecks, MenuCheckEmitsExactlyOneEvent) {
  struct Case {
    int status;
    std::string body;
    std::string event;
    json payload;
  };
  const Case cases[] = {
      {200, json{{"version", "0.3.0"}, {"platforms", linux_entry()}}.dump(), "update://available",
       "0.3.0"},
      {200, json{{"version", "0.2.9"}, {"platforms", linux_entry()}}.dump(), "update://none",
       nullptr},
      {404, "", "update://error", "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    // A fresh recording backend for each case, so each case counts only its own events.
    backend_ = std::make_shared<RecordingBackend>();
    server_->serve(kManifestPath, c.status, c.body);
    check_now(handle(description()), environment_);
    // Waits up to 20 seconds for the background check to emit.
    ASSERT_TRUE(backend_->wait_until([](const auto& events) { return !events.empty(); }, 20s));
    auto events = backend_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, c.event);
    EXPECT_EQ(events[0].payload, c.payload);
    EXPECT_FALSE(events[0].label);  // every web view
  }
}

TEST_F(UpdateChecks, MenuCheckWithoutUpdaterEmitsTheNoUpdaterText) {
  auto d = description();
  d->config.plugins.clear();
  check_now(handle(d), environment_);
  ASSERT_TRUE(backend_->wait_until([](const auto& events) { return !events.empty(); }, 20s));
  // A missing updater is reported as an error event with the same text as the direct check, not as
  // "none".
  EXPECT_EQ(backend_->events()[0].event, "update://error");
  EXPECT_EQ(backend_->events()[0].payload,
            "this build has no updater (a local bin/install-app build); install it from "
            "https://pexil.example/downloads");
}

TEST_F(UpdateChecks, AMenuCheckThatCannotStartReportsWhyAsItsError) {
  auto runtime = std::make_shared<shell::TaskRuntime>(1);
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  // Fills every waiting slot of the runtime with a task blocked on the gate, so check_now cannot
  // start its own task.
  for (std::size_t i = 0; i < shell::TaskRuntime::kMostWaitingTasks; ++i) {
    ASSERT_TRUE(runtime->spawn_waiting([gate] { gate.wait(); }).ok());
  }
  server_->serve(kManifestPath, 200,
                 json{{"version", "0.3.0"}, {"platforms", linux_entry()}}.dump());
  check_now(make_test_handle(backend_, description(), runtime), environment_);
  // Read without waiting: when the task cannot start, the error event is emitted before check_now
  // returns.
  const auto events = backend_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "update://error");
  EXPECT_EQ(events[0].payload, "too many commands are waiting at once (" +
                                   std::to_string(shell::TaskRuntime::kMostWaitingTasks) +
                                   " wait on the network or the user already)");
  // The check never started, so no request reached the server.
  EXPECT_TRUE(server_->seen().empty());
  // Opening the gate lets the blocked tasks return instead of waiting forever.
  open.set_value();
}

}  // namespace
}  // namespace pexil::updater
