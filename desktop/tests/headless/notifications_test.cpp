// Native notifications through a real notification service (dunst) on the test's private
// session bus, directly and through `pexil-headless`; and the error without a service.

#include "shell/notifications.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "child_process.hpp"
#include "headless_process.hpp"
#include "temp_folder.hpp"

namespace pexil::shell {
namespace {

using testing::run_to_end;

using Json = nlohmann::json;

// A notification service of its own on the session bus, for the length of each test.
class NotificationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "runs on the private session bus of its test wrapper";
    testing::ChildOptions options;
    options.stop_signal = SIGTERM;
    service_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{"dunst"}, options);
    ASSERT_TRUE(service_->started());
    // Bounded wait until the service owns its name on the bus.
    ASSERT_EQ(run_to_end({"gdbus", "wait", "--session", "--timeout", "20",
                          "org.freedesktop.Notifications"}),
              0);
  }
  void TearDown() override { service_.reset(); }

  std::unique_ptr<testing::ChildProcess> service_;
};

TEST_F(NotificationServiceTest, TheServiceTakesANotification) {
  EXPECT_TRUE(show_notification({"Pexil test", "a body"}));
  EXPECT_TRUE(show_notification({"Only a title", std::nullopt}));
}

TEST_F(NotificationServiceTest, NotifyThroughTheHeadlessDriverAnswersNull) {
  testing::TempFolder folder;
  testing::HeadlessProcess process(PEXIL_HEADLESS_PATH,
                                   {{"XDG_STATE_HOME", folder.path().string()}});
  ASSERT_TRUE(process.send(Json{{"id", 1},
                                {"cmd", "plugin:notification|notify"},
                                {"args", {{"title", "ann"}, {"body", "hello"}}}}));
  auto answer = process.answer_to(1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Json{{"id", 1}, {"ok", nullptr}}));
  process.close_input();
  EXPECT_EQ(process.wait_exit(), 0);
}

TEST(NotificationsWithoutABus, NotifyAnswersTheBusError) {
  testing::TempFolder folder;
  testing::HeadlessProcess process(
      PEXIL_HEADLESS_PATH,
      {{"XDG_STATE_HOME", folder.path().string()},
       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string()}});
  ASSERT_TRUE(process.send(
      Json{{"id", 1}, {"cmd", "plugin:notification|notify"}, {"args", {{"title", "ann"}}}}));
  auto answer = process.answer_to(1);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->contains("err")) << *answer;
  EXPECT_FALSE((*answer)["err"].get<std::string>().empty());
  process.close_input();
  EXPECT_EQ(process.wait_exit(), 0);
}

}  // namespace
}  // namespace pexil::shell
