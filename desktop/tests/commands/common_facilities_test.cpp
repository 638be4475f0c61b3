// The facility commands every shell provides: opener, notifications and events, over
// recording stand-ins for the system services.

#include "shell/common_facilities.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "invocation_probe.hpp"
#include "permission_fixture.hpp"
#include "process_runtime.hpp"
#include "recording_backend.hpp"

namespace pexil::shell {
namespace {

using Json = nlohmann::json;
using testing::AnswerProbe;

struct ServiceLog {
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<Notification> shown;
  std::optional<std::string> failure;  // what every service answers, when set
};

// Builds services whose open_url and notify both store their input in the shared log before
// answering, so a test that sets a failure can still see that the call reached the service. The
// lambdas hold the shared_ptr, which keeps the log alive for as long as the facilities keep the
// services.
FacilityServices recording_services(const std::shared_ptr<ServiceLog>& log) {
  return {
      .open_url = [log](std::string_view address) -> Result<void> {
        std::lock_guard lock(log->mutex);
        log->opened.emplace_back(address);
        // With failure set, the service answers fail() with that text, and
        // TheHandlersErrorReachesThePage expects the page to get it word for word; otherwise it
        // answers an empty success.
        return log->failure ? Result<void>(fail(*log->failure)) : Result<void>();
      },
      .notify = [log](const Notification& notification) -> Result<void> {
        std::lock_guard lock(log->mutex);
        log->shown.push_back(notification);
        return log->failure ? Result<void>(fail(*log->failure)) : Result<void>();
      },
  };
}

// The fixture's handle carries the test permissions, which set the opener scope that the refusal
// cases run against.
class CommonFacilitiesTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::RecordingBackend> backend =
      std::make_shared<testing::RecordingBackend>();
  ShellHandle handle = testing::make_test_handle(
      backend, testing::description_with_test_permissions(), testing::process_runtime());
  std::shared_ptr<ServiceLog> log = std::make_shared<ServiceLog>();
  // Members start in the order they are declared, so log already holds its ServiceLog when
  // recording_services copies it here; moving this line above log would hand the services an empty
  // pointer.
  CommonFacilities facilities{recording_services(log)};

  // Expects the facilities to claim the command (handle returns true) and the probe to be
  // answered, and returns the probe so the test can read its value or error; each failed
  // expectation names the command.
  std::shared_ptr<AnswerProbe> call(const std::string& name, Json args) {
    auto probe = std::make_shared<AnswerProbe>();
    auto invocation = testing::make_invocation(name, std::move(args), handle, probe);
    EXPECT_TRUE(facilities.handle(invocation)) << name;
    EXPECT_TRUE(probe->wait()) << name;
    return probe;
  }
};

// The accepted schemes here are https, http, mailto and tel. A string `with` is accepted and the
// address is still opened, and the log keeps the addresses in call order.
TEST_F(CommonFacilitiesTest, OpensAddressesInsideTheOpenerScope) {
  for (const char* url : {"https://example.invalid/a?b=c", "http://example.invalid",
                          "mailto:ann@example.invalid", "tel:+15550100"}) {
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", url}})->value(), Json(nullptr)) << url;
  }
  EXPECT_EQ(
      call("plugin:opener|open_url", {{"url", "https://x.invalid"}, {"with", "firefox"}})->value(),
      Json(nullptr));
  // The services write under this mutex, so the test takes it too before reading the log.
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->opened, (std::vector<std::string>{
                             "https://example.invalid/a?b=c", "http://example.invalid",
                             "mailto:ann@example.invalid", "tel:+15550100", "https://x.invalid"}));
}

// A file address, a javascript: address, an upper-case HTTPS scheme and an empty address are all
// refused with the same text, which ends in the address itself. Bad arguments name the key and the
// command. opened stays empty, so both checks finish before open_url is reached.
TEST_F(CommonFacilitiesTest, RefusesAddressesOutsideTheScopeAndBadArguments) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {{{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
      {{{"url", "HTTPS://example.invalid"}}, "Not allowed to open url HTTPS://example.invalid"},
      {{{"url", ""}}, "Not allowed to open url "},
      {Json::object(),
       "invalid args `url` for command `plugin:opener|open_url`: missing required key `url`"},
      {{{"url", 7}},
       "invalid args `url` for command `plugin:opener|open_url`: expected a string, found number"},
      {{{"url", "https://x.invalid"}, {"with", 1}},
       "invalid args `with` for command `plugin:opener|open_url`: expected a string or null, "
       "found number"},
  };
  for (const auto& [args, error] : cases) {
    EXPECT_EQ(call("plugin:opener|open_url", args)->error(), error) << args.dump();
  }
  std::lock_guard lock(log->mutex);
  EXPECT_TRUE(log->opened.empty());
}

// Both services answer with the set failure, and the page gets the same text, unchanged, for
// open_url and for notify.
TEST_F(CommonFacilitiesTest, TheHandlersErrorReachesThePage) {
  log->failure = "No application is registered as handling this file";
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://x.invalid"}})->error(),
            "No application is registered as handling this file");
  EXPECT_EQ(call("plugin:notification|notify", {{"title", "t"}})->error(),
            "No application is registered as handling this file");
}

// The permission queries answer true and "granted" without touching the services. A null body is
// stored as nullopt. A notify without a title is refused before the service, so only two
// notifications are stored.
TEST_F(CommonFacilitiesTest, NotificationCommands) {
  EXPECT_EQ(call("plugin:notification|is_permission_granted", Json::object())->value(), true);
  EXPECT_EQ(call("plugin:notification|request_permission", Json::object())->value(), "granted");
  EXPECT_EQ(call("plugin:notification|notify", {{"title", "ann"}, {"body", "hello"}})->value(),
            Json(nullptr));
  EXPECT_EQ(call("plugin:notification|notify", {{"title", "bob"}, {"body", nullptr}})->value(),
            Json(nullptr));
  EXPECT_EQ(call("plugin:notification|notify", {{"body", "b"}})->error(),
            "invalid args `title` for command `plugin:notification|notify`: missing required key "
            "`title`");
  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->shown.size(), 2u);
  EXPECT_EQ(log->shown[0].title, "ann");
  EXPECT_EQ(log->shown[0].body, "hello");
  EXPECT_EQ(log->shown[1].title, "bob");
  EXPECT_EQ(log->shown[1].body, std::nullopt);
}

// emit records no label, and emit_to records its target as the label. An emit without a payload
// arrives with a null payload.
TEST_F(CommonFacilitiesTest, EmitReachesEveryWebViewAndEmitToOneLabel) {
  EXPECT_EQ(
      call("plugin:event|emit", {{"event", "notify-open"}, {"payload", {{"id", 1}}}})->value(),
      Json(nullptr));
  EXPECT_EQ(call("plugin:event|emit_to",
                 {{"target", "notify"}, {"event", "notify-show"}, {"payload", "x"}})
                ->value(),
            Json(nullptr));
  EXPECT_EQ(call("plugin:event|emit", {{"event", "update://none"}})->value(), Json(nullptr));
  auto events = backend->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].label, std::nullopt);
  EXPECT_EQ(events[0].event, "notify-open");
  EXPECT_EQ(events[0].payload, (Json{{"id", 1}}));
  EXPECT_EQ(events[1].label, "notify");
  EXPECT_EQ(events[1].event, "notify-show");
  EXPECT_EQ(events[1].payload, "x");
  EXPECT_EQ(events[2].event, "update://none");
  EXPECT_EQ(events[2].payload, Json(nullptr));
}

// Each name is refused with the same text. The refused names cover empty, a space, quotes and
// parentheses, a two-byte UTF-8 letter, a newline and a dot. emit_to checks for a missing target,
// and no event reaches the backend.
TEST_F(CommonFacilitiesTest, EventNamesOutsideTheirCharactersAreRefused) {
  for (const char* name : {"", "a b", "x');alert(1);//", "caf\xC3\xA9", "a\nb", "a.b"}) {
    EXPECT_EQ(call("plugin:event|emit", {{"event", name}})->error(),
              "invalid args `event` for command `plugin:event|emit`: event names may hold only "
              "letters, digits, '-', '/', ':' and '_'")
        << name;
  }
  EXPECT_EQ(call("plugin:event|emit_to", {{"event", "x"}})->error(),
            "invalid args `target` for command `plugin:event|emit_to`: missing required key "
            "`target`");
  EXPECT_TRUE(backend->events().empty());
}

// handle returns false and leaves the probe unanswered for names this shell does not serve, even
// under plugin prefixes it does know, so the command stays free for the router.
TEST_F(CommonFacilitiesTest, CommandsThisShellLacksAreLeftToTheRouter) {
  for (const char* name : {"plugin:tray|new", "plugin:opener|reveal_item_in_dir",
                           "plugin:notification|cancel", "plugin:event|listen", "js_log"}) {
    auto probe = std::make_shared<AnswerProbe>();
    auto invocation = testing::make_invocation(name, Json::object(), handle, probe);
    EXPECT_FALSE(facilities.handle(invocation)) << name;
    EXPECT_FALSE(probe->answered()) << name;
  }
}

}  // namespace
}  // namespace pexil::shell
