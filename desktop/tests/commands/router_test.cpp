// The invocation router: origin check, permission set, facility and application commands,
// and the texts of every refusal.

#include <gtest/gtest.h>

#include <vector>

#include "invocation_probe.hpp"
#include "permission_fixture.hpp"
#include "process_runtime.hpp"
#include "recording_backend.hpp"
#include "shell/invocation.hpp"

namespace pexil::shell {
namespace {

using description::Origin;
using Json = nlohmann::json;
using testing::AnswerProbe;

// Facility commands that provide only "plugin:event|emit".
class FakeFacilities : public FacilityCommands {
 public:
  // Records every command it is asked about before deciding, so a test can tell whether the router
  // reached the facilities at all; any name but "plugin:event|emit" is declined by returning
  // false.
  bool handle(Invocation& invocation) override {
    asked.push_back(invocation.command);
    if (invocation.command != "plugin:event|emit") {
      return false;
    }
    invocation.respond(Json("facility"));
    return true;
  }
  std::vector<std::string> asked;
};

// Each test gets a fresh recording backend, a handle over the test permission set, and recorders
// for both facility and application dispatch; the cases below share one fixture, so they clear the
// recorders themselves.
class RouterTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::RecordingBackend> backend =
      std::make_shared<testing::RecordingBackend>();
  ShellHandle handle = testing::make_test_handle(
      backend, testing::description_with_test_permissions(), testing::process_runtime());
  FakeFacilities facilities;
  std::vector<std::string> dispatched;
  // Answers only "known" and declines everything else; every name it is given is recorded first,
  // so a case can show the router reached the application even when nothing answered.
  AppDispatcher app = [this](Invocation& invocation) {
    dispatched.push_back(invocation.command);
    if (invocation.command != "known") {
      return false;
    }
    invocation.respond(Json("app"));
    return true;
  };

  // Every route, refusal or success, must answer the probe exactly once; a missing or doubled
  // answer fails here and names the command.
  std::shared_ptr<AnswerProbe> route(const std::string& name, const std::string& label = "main",
                                     Origin origin = Origin::kLocal) {
    auto probe = std::make_shared<AnswerProbe>();
    route_invocation(testing::make_invocation(name, Json::object(), handle, probe, label, origin),
                     app, facilities);
    EXPECT_EQ(probe->calls(), 1) << name;
    return probe;
  }
};

TEST_F(RouterTest, EachRouteAndRefusal) {
  struct Case {
    std::string name;
    std::string label;
    Origin origin;
    Json answer;        // the value on success
    std::string error;  // the text on refusal
    bool facility_asked;
    bool app_asked;
  };
  // Order shown by the cases: a remote origin is refused before any permission check, "plugin:"
  // names are checked against the grants of the window label ("settings" has none), a granted but
  // unprovided facility ends in "does not provide", and any other name, including "Plugin:" with a
  // capital, goes to the application for every label.
  const std::vector<Case> cases = {
      {"known", "main", Origin::kRemote, nullptr,
       "command known refused: only the application's own pages may invoke commands", false, false},
      {"plugin:event|emit", "main", Origin::kRemote, nullptr,
       "command plugin:event|emit refused: only the application's own pages may invoke commands",
       false, false},
      {"plugin:window|set_title", "main", Origin::kLocal, nullptr,
       "Command plugin:window|set_title not allowed by ACL", false, false},
      {"plugin:event|emit", "settings", Origin::kLocal, nullptr,
       "Command plugin:event|emit not allowed by ACL", false, false},
      {"plugin:", "main", Origin::kLocal, nullptr, "Command plugin: not allowed by ACL", false,
       false},
      {"plugin:event|emit", "main", Origin::kLocal, "facility", "", true, false},
      {"plugin:event|emit", "notify", Origin::kLocal, "facility", "", true, false},
      {"plugin:tray|new", "main", Origin::kLocal, nullptr,
       "this shell does not provide plugin:tray|new", true, false},
      {"known", "main", Origin::kLocal, "app", "", false, true},
      {"known", "settings", Origin::kLocal, "app", "", false, true},
      {"unknown", "main", Origin::kLocal, nullptr, "command unknown not found", false, true},
      {"Plugin:event|emit", "main", Origin::kLocal, nullptr, "command Plugin:event|emit not found",
       false, true},
  };
  // The recorders are cleared for each case, since a name left over from the previous case would
  // read as dispatch by this one.
  for (const auto& c : cases) {
    facilities.asked.clear();
    dispatched.clear();
    auto probe = route(c.name, c.label, c.origin);
    if (c.error.empty()) {
      EXPECT_EQ(probe->value(), c.answer) << c.name << " from " << c.label;
    } else {
      EXPECT_EQ(probe->error(), c.error) << c.name << " from " << c.label;
    }
    // Only whether a side was asked is compared, not how often or with what.
    EXPECT_EQ(!facilities.asked.empty(), c.facility_asked) << c.name << " from " << c.label;
    EXPECT_EQ(!dispatched.empty(), c.app_asked) << c.name << " from " << c.label;
  }
}

TEST_F(RouterTest, WithoutAnApplicationDispatcherEveryOwnCommandIsNotFound) {
  // With no dispatcher, names outside "plugin:" have nowhere to go and get the same not-found text
  // as a declined one.
  app = nullptr;
  EXPECT_EQ(route("js_log")->error(), "command js_log not found");
}

TEST_F(RouterTest, IllFormedBytesInANameAreShownAsReplacementCharacters) {
  // The explicit length of 11 keeps all the bytes, invalid ones included, in the name.
  auto probe = route(std::string("mesh\xFF\xC0\x80_x\xE2\x9C", 11));
  EXPECT_EQ(probe->error(),
            "command mesh\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD_x\xEF\xBF\xBD\xEF\xBF\xBD not found");
  // The refusal can travel as JSON text.
  EXPECT_NO_THROW((void)Json(probe->error()).dump());

  // Well-formed text, control characters and NUL included, is kept as it is.
  const std::string odd("a\0b\x01\xE2\x9C\x93", 7);
  EXPECT_EQ(route(odd)->error(), "command " + odd + " not found");
}

TEST_F(RouterTest, ANameOfSeveralMegabytesIsRefusedWhole) {
  // 4 << 20 is 4,194,304 bytes; the refusal repeats the whole name rather than a shortened one.
  const std::string name(4 << 20, 'x');
  EXPECT_EQ(route(name)->error(), "command " + name + " not found");
}

TEST(RouterWithCompiledPermissions, RefusesAnUngrantedWindowCommandWithTheAclText) {
  auto backend = std::make_shared<testing::RecordingBackend>();
  auto description = std::make_shared<description::Description>();
  description->permissions = description::compiled_permissions();
  auto handle = testing::make_test_handle(backend, description, testing::process_runtime());
  FakeFacilities facilities;
  auto probe = std::make_shared<AnswerProbe>();
  // With the permissions compiled into the program and no application dispatcher, the window label
  // and origin are those make_invocation uses by default.
  route_invocation(
      testing::make_invocation("plugin:window|set_title", Json::object(), handle, probe),
      AppDispatcher(), facilities);
  EXPECT_EQ(probe->error(), "Command plugin:window|set_title not allowed by ACL");
  // The ACL refusal comes before the facilities are consulted.
  EXPECT_TRUE(facilities.asked.empty());

  auto granted = std::make_shared<AnswerProbe>();
  route_invocation(testing::make_invocation("plugin:event|emit", Json::object(), handle, granted),
                   AppDispatcher(), facilities);
  EXPECT_EQ(granted->value(), "facility");
}

}  // namespace
}  // namespace pexil::shell
