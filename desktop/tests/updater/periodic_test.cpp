// The periodic checker on a manual clock: the checker's sleeps are the test's to end.
#include <gtest/gtest.h>

#include <condition_variable>

#include "base/log.hpp"
#include "updater_fixture.hpp"

namespace pexil::updater {
namespace {

using nlohmann::json;
using testing::kManifestPath;
using testing::TempDir;
using namespace std::chrono_literals;
using PeriodicUpdateChecker = testing::UpdaterTest;

// Virtual time for the checker: a sleep ends when the test has advanced the clock past it.
class ManualClock {
 public:
  Sleeper sleeper(std::shared_ptr<ManualClock> self) {
    return [self](std::chrono::seconds interval) { return self->sleep(interval); };
  }
  // Waits (bounded) until the checker sleeps towards `wake`, then moves time there.
  bool advance_to(std::chrono::seconds wake) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 20s, [&] { return sleeping_until_ == wake; })) {
      return false;
    }
    now_ = wake;
    changed_.notify_all();
    return true;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  bool sleep(std::chrono::seconds interval) {
    std::unique_lock lock(mutex_);
    sleeping_until_ = now_ + interval;
    changed_.notify_all();
    auto until = *sleeping_until_;
    changed_.wait(lock, [&] { return stopped_ || now_ >= until; });
    return !stopped_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::seconds now_{0};
  std::optional<std::chrono::seconds> sleeping_until_;
  bool stopped_ = false;
};

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(PeriodicUpdateChecker, ChecksAtThreeSecondsThenEveryTwoMinutesWithoutWaitingForTheLast) {
  TempDir logs;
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
  check_on_startup(handle(description()), clock->sleeper(clock), environment_);
  ASSERT_TRUE(clock->advance_to(3s));
  ASSERT_TRUE(server_->wait_for_count(kManifestPath, 1, 20s));
  EXPECT_TRUE(backend_->events().empty());

  ASSERT_TRUE(clock->advance_to(123s));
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

  ASSERT_TRUE(clock->advance_to(243s));
  ASSERT_TRUE(backend_->wait_until([](const auto& events) { return events.size() == 3; }, 20s));
  clock->stop();

  const auto log_text = testing::read_file(logs / "Pexil.log");
  EXPECT_EQ(count_of(log_text, "[pexil_desktop_lib::updater][INFO] update available: 0.3.0\n"), 3u)
      << log_text;
  log::uninstall_log();
}

TEST_F(PeriodicUpdateChecker, NoUpdateAndFailuresAreLoggedOnlyAtDebug) {
  struct Case {
    int status;
    std::string body;
    std::string debug_line;
  };
  const Case cases[] = {
      {200, json{{"version", "0.2.9"}, {"platforms", linux_entry()}}.dump(),
       "[pexil_desktop_lib::updater][DEBUG] no update available\n"},
      {404, "",
       "[pexil_desktop_lib::updater][DEBUG] update check failed: Could not fetch a valid release "
       "JSON from the remote\n"},
  };
  for (const auto& c : cases) {
    for (auto level : {log::Level::kInfo, log::Level::kDebug}) {
      TempDir logs;
      log::install_log({level, false, logs / "Pexil.log"});
      server_->serve(kManifestPath, c.status, c.body);
      auto before = server_->count(kManifestPath);
      auto clock = std::make_shared<ManualClock>();
      check_on_startup(handle(description()), clock->sleeper(clock), environment_);
      ASSERT_TRUE(clock->advance_to(3s));
      // The next sleep starts once the check has been handed over; the record follows the
      // request, so wait for the request and then for the record to land.
      ASSERT_TRUE(server_->wait_for_count(kManifestPath, before + 1, 20s));
      clock->stop();
      auto log_text = [&] { return testing::read_file(logs / "Pexil.log"); };
      if (level == log::Level::kDebug) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (log_text().find(c.debug_line) == std::string::npos &&
               std::chrono::steady_clock::now() < limit) {
          std::this_thread::yield();
        }
        EXPECT_NE(log_text().find(c.debug_line), std::string::npos) << log_text();
      }
      EXPECT_TRUE(backend_->events().empty());
      log::uninstall_log();
      if (level == log::Level::kInfo) {
        // Nothing of the updater's target passes at info.
        EXPECT_EQ(log_text().find("updater]"), std::string::npos) << log_text();
      }
    }
  }
}

}  // namespace
}  // namespace pexil::updater
