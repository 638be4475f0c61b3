// The periodic checker on a manual clock: the checker's sleeps are the test's to end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "base/log.hpp"
#include "manual_clock.hpp"
#include "updater_fixture.hpp"

namespace pexil::updater {
namespace {

using nlohmann::json;
using testing::kManifestPath;
using testing::TempFolder;
using namespace std::chrono_literals;
using pexil::testing::ManualClock;
using PeriodicUpdateChecker = testing::UpdaterTest;

// Tells when the checker thread and every check it started have ended: each holds a copy
// of the handle, and a check task's copy goes only after its records were made. The
// description is the piece of the handle this watches.
class CheckerEnd {
 public:
  std::shared_ptr<const description::Description> watch(
      std::shared_ptr<const description::Description> original) {
    const auto* watched = original.get();
    return {watched, [original = std::move(original),
                      state = state_](const description::Description*) mutable {
              original.reset();
              std::lock_guard lock(state->mutex);
              state->ended = true;
              state->changed.notify_all();
            }};
  }
  bool wait(std::chrono::seconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->ended; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(PeriodicUpdateChecker, ChecksAtThreeSecondsThenEveryTwoMinutesWithoutWaitingForTheLast) {
  TempFolder logs;
  log::install_log({log::Level::kInfo, false, logs / "Pexil.log"});
  // The first request is held until the second has arrived: the second check must not
  // wait for the first.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool released = false;
  int requests = 0;
  const auto manifest = json{{"version", "v0.3.0"}, {"platforms", linux_entry()}}.dump();
  server_->on(kManifestPath, [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(gate_mutex);
    if (++requests == 1) {
      gate.wait_for(lock, 20s, [&] { return released; });
    }
    response.set_content(manifest, "application/json");
  });

  auto clock = std::make_shared<ManualClock>();
  std::stop_source stop;
  CheckerEnd checker_end;
  check_on_startup(handle(checker_end.watch(description())), clock, stop.get_token(), environment_);
  ASSERT_EQ(clock->advance_to_next_wake(), 3s);
  ASSERT_TRUE(server_->wait_for_count(kManifestPath, 1, 20s));
  EXPECT_TRUE(backend_->events().empty());

  ASSERT_EQ(clock->advance_to_next_wake(), 123s);
  ASSERT_TRUE(server_->wait_for_count(kManifestPath, 2, 20s));
  {
    std::lock_guard lock(gate_mutex);
    released = true;
  }
  gate.notify_all();
  ASSERT_TRUE(backend_->wait_until([](const auto& events) { return events.size() == 2; }, 20s));
  for (const auto& event : backend_->events()) {
    EXPECT_EQ(event.event, "update://available");
    EXPECT_EQ(event.payload, "0.3.0");
  }

  ASSERT_EQ(clock->advance_to_next_wake(), 243s);
  ASSERT_TRUE(backend_->wait_until([](const auto& events) { return events.size() == 3; }, 20s));
  // The checker is asleep towards its fourth check, not checking early.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(clock->next_wake(), 363s);
  stop.request_stop();
  ASSERT_TRUE(checker_end.wait(20s));
  EXPECT_EQ(server_->count(kManifestPath), 3u);
  EXPECT_EQ(backend_->events().size(), 3u);

  const auto log_text = testing::read_file(logs / "Pexil.log");
  EXPECT_EQ(count_of(log_text, "[pexil_desktop_lib::updater][INFO] update available: 0.3.0\n"), 3u)
      << log_text;
  log::uninstall_log();
}

TEST_F(PeriodicUpdateChecker, AStallOfTenPeriodsIsFollowedByOneCheckAndTheNextTwoMinutesLater) {
  server_->serve(kManifestPath, 200,
                 json{{"version", "0.2.9"}, {"platforms", linux_entry()}}.dump());
  auto clock = std::make_shared<ManualClock>();
  std::stop_source stop;
  CheckerEnd checker_end;
  check_on_startup(handle(checker_end.watch(description())), clock, stop.get_token(), environment_);
  ASSERT_EQ(clock->advance_to_next_wake(), 3s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  ASSERT_EQ(clock->next_wake(), 123s);
  // The process stands still for ten periods and the checker wakes late, at 1203 s.
  clock->advance(10 * kCheckInterval);
  ASSERT_TRUE(server_->wait_for_count(kManifestPath, 2, 20s));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(clock->next_wake(), 1323s);
  ASSERT_EQ(clock->advance_to_next_wake(), 1323s);
  ASSERT_TRUE(server_->wait_for_count(kManifestPath, 3, 20s));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  stop.request_stop();
  ASSERT_TRUE(checker_end.wait(20s));
  // The first check, one after the stall and one two minutes after that.
  EXPECT_EQ(server_->count(kManifestPath), 3u);
}

TEST_F(PeriodicUpdateChecker, NoUpdateAndFailuresAreLoggedOnlyAtDebug) {
  struct Case {
    int status;
    std::string body;
    std::string debug_line;
    // The release check's own record, under its own target; empty: it writes none.
    std::string client_line;
  };
  const Case cases[] = {
      {200, json{{"version", "0.2.9"}, {"platforms", linux_entry()}}.dump(),
       "[pexil_desktop_lib::updater][DEBUG] no update available\n", ""},
      {404, "",
       "[pexil_desktop_lib::updater][DEBUG] update check failed: Could not fetch a valid release "
       "JSON from the remote\n",
       "[pexil_updater::client][ERROR] update endpoint did not respond with a successful status "
       "code\n"},
  };
  for (const auto& c : cases) {
    for (auto level : {log::Level::kInfo, log::Level::kDebug}) {
      SCOPED_TRACE("status " + std::to_string(c.status) +
                   (level == log::Level::kInfo ? " at info" : " at debug"));
      TempFolder logs;
      log::install_log({level, false, logs / "Pexil.log"});
      server_->serve(kManifestPath, c.status, c.body);
      auto before = server_->count(kManifestPath);
      auto clock = std::make_shared<ManualClock>();
      std::stop_source stop;
      CheckerEnd checker_end;
      check_on_startup(handle(checker_end.watch(description())), clock, stop.get_token(),
                       environment_);
      ASSERT_EQ(clock->advance_to_next_wake(), 3s);
      // Stopping the checker before it has woken would end it without a check.
      ASSERT_TRUE(server_->wait_for_count(kManifestPath, before + 1, 20s));
      stop.request_stop();
      // Only once the check has ended are its records all in this round's log, and none can
      // reach the next round's.
      ASSERT_TRUE(checker_end.wait(20s));
      log::uninstall_log();
      const auto log_text = testing::read_file(logs / "Pexil.log");
      EXPECT_EQ(server_->count(kManifestPath), before + 1);
      if (level == log::Level::kDebug) {
        EXPECT_NE(log_text.find(c.debug_line), std::string::npos) << log_text;
      } else {
        // Nothing of the updater's target passes at info.
        EXPECT_EQ(log_text.find("updater]"), std::string::npos) << log_text;
      }
      if (!c.client_line.empty()) {
        EXPECT_NE(log_text.find(c.client_line), std::string::npos) << log_text;
      }
      EXPECT_TRUE(backend_->events().empty());
    }
  }
}

TEST_F(PeriodicUpdateChecker, ACheckThatCannotStartFailsAtDebugAndTheNextComesOnTime) {
  TempFolder logs;
  log::install_log({log::Level::kDebug, false, logs / "Pexil.log"});
  server_->serve(kManifestPath, 200,
                 json{{"version", "0.2.9"}, {"platforms", linux_entry()}}.dump());
  auto runtime = std::make_shared<shell::TaskRuntime>(1);
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  for (std::size_t i = 0; i < shell::TaskRuntime::kMostWaitingTasks; ++i) {
    ASSERT_TRUE(runtime->spawn_waiting([gate] { gate.wait(); }).ok());
  }
  auto clock = std::make_shared<ManualClock>();
  std::stop_source stop;
  CheckerEnd checker_end;
  check_on_startup(testing::make_test_handle(backend_, checker_end.watch(description()), runtime),
                   clock, stop.get_token(), environment_);
  // The checker sleeps towards the next time only after the last check was refused.
  for (auto wake : {3s, 123s, 243s}) {
    ASSERT_EQ(clock->advance_to_next_wake(), wake);
  }
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  stop.request_stop();
  ASSERT_TRUE(checker_end.wait(20s));
  open.set_value();
  log::uninstall_log();
  const auto log_text = testing::read_file(logs / "Pexil.log");
  const std::string refused =
      "[pexil_desktop_lib::updater][DEBUG] update check failed: too many "
      "commands are waiting at once (" +
      std::to_string(shell::TaskRuntime::kMostWaitingTasks) +
      " wait on the network or the user already)\n";
  EXPECT_GE(count_of(log_text, refused), 2u) << log_text;
  EXPECT_EQ(server_->count(kManifestPath), 0u);
}

}  // namespace
}  // namespace pexil::updater
