// Long commands beside short ones, through the real dispatcher and task runtime: device links
// that wait for their browser on real loopback listeners and an installation whose download
// hangs half-way on a local HTTPS server never hold up a page log line or an update check.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "devicelink/device_link.hpp"
#include "devicelink/query_param.hpp"
#include "invocation_probe.hpp"
#include "loopback_client.hpp"
#include "test_tls.hpp"
#include "updater_fixture.hpp"

namespace pexil::commands {
namespace {

using namespace std::chrono_literals;
using devicelink::testing::LoopbackClient;
using devicelink::testing::RecordedRequest;
using devicelink::testing::TestAuthority;
using devicelink::testing::TokenServer;
using pexil::testing::AnswerProbe;
using pexil::testing::make_invocation;
using updater::testing::kManifestPath;

constexpr auto kArchivePath = "/downloads/desktop/Pexil-0.3.0.tar.gz";
// Generous: a stalled command would hold these answers for minutes, not seconds.
constexpr auto kAtOnce = 20s;

// The link addresses the device links handed to the "browser".
class OpenedLinks {
 public:
  // Called on the attempt's own thread, the one that then waits on the listener.
  void add(std::string address) {
    std::lock_guard lock(mutex_);
    addresses_.push_back(std::move(address));
    listener_threads_.push_back(::gettid());
    changed_.notify_all();
  }
  bool wait_for(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return addresses_.size() >= count; });
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return addresses_;
  }
  std::vector<pid_t> listener_threads() const {
    std::lock_guard lock(mutex_);
    return listener_threads_;
  }
  // Called on the thread that the token exchange was handed to.
  void add_exchange_thread() {
    std::lock_guard lock(mutex_);
    exchange_threads_.push_back(::gettid());
  }
  std::vector<pid_t> exchange_threads() const {
    std::lock_guard lock(mutex_);
    return exchange_threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> addresses_;
  std::vector<pid_t> listener_threads_;
  std::vector<pid_t> exchange_threads_;
};

std::uint16_t listener_port(const std::string& link_address) {
  const std::string query = link_address.substr(link_address.find('?') + 1);
  const std::string redirect = devicelink::param(query, "redirect_uri").value_or("");
  return static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
}

// Comes back to an attempt's listener as the browser would, with `outcome` ("error=…" or
// "code=…") and the attempt's state; gives the page the browser got.
std::string come_back(const std::string& link_address, const std::string& outcome) {
  const std::string query = link_address.substr(link_address.find('?') + 1);
  LoopbackClient browser(listener_port(link_address));
  browser.send("GET /cb?state=" + devicelink::param(query, "state").value_or("") + "&" + outcome +
               " HTTP/1.1\r\n\r\n");
  return browser.read_to_end();
}

// Waits (bounded) until the condition holds.
bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + kAtOnce;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool thread_alive(pid_t thread) {
  return std::filesystem::exists("/proc/self/task/" + std::to_string(thread));
}

class LongCommands : public updater::testing::UpdaterTest {
 protected:
  // Wired as the application wires them, with the test's browser, roots and release server.
  CommandOperations operations() {
    CommandOperations ops;
    ops.start_device_link = [this](const shell::ShellHandle& handle, const std::string& server,
                                   const std::optional<std::string>& web, AnswerCallback answer) {
      auto environment = devicelink::production_environment();
      environment.open_url = [this](const std::string& address) -> Result<void> {
        links_.add(address);
        return {};
      };
      environment.root_certificates = TestAuthority::instance().ca_pem();
      environment.exchange_time_limit = exchange_time_limit_;
      devicelink::start_device_link(
          server, web, environment,
          [this, handle](std::function<void()> exchange) {
            return handle.spawn_waiting([this, exchange = std::move(exchange)] {
              links_.add_exchange_thread();
              exchange();
            });
          },
          [answer = std::move(answer)](Result<std::string> token) {
            answer(token ? Answer(Json(*token)) : Answer(std::move(token).take_error()));
          });
    };
    ops.install_update = [this](const shell::ShellHandle& handle) -> MaybeAnswer {
      auto installed = updater::install_update(handle, environment_);
      return installed ? MaybeAnswer(std::optional<Json>()) : std::move(installed).take_error();
    };
    ops.check_for_updates = [this](const shell::ShellHandle& handle) -> Answer {
      auto newer = updater::check_for_updates(handle, environment_);
      if (!newer) {
        return std::move(newer).take_error();
      }
      return *newer ? Json(**newer) : Json(nullptr);
    };
    return ops;
  }

  std::shared_ptr<AnswerProbe> dispatch(const shell::ShellHandle& handle, const std::string& name,
                                        Json args) {
    auto probe = std::make_shared<AnswerProbe>();
    auto invocation = make_invocation(name, std::move(args), handle, probe);
    EXPECT_TRUE(dispatcher_.dispatch(invocation)) << name;
    return probe;
  }

  OpenedLinks links_;
  std::chrono::seconds exchange_time_limit_ = devicelink::kTokenExchangeTimeLimit;
  Dispatcher dispatcher_{operations()};
};

TEST_F(LongCommands, ShortCommandsAnswerWhileDeviceLinksWaitAndADownloadHangs) {
  std::promise<void> finish_download;
  std::shared_future<void> download_may_end = finish_download.get_future().share();
  server_->serve(
      kManifestPath, 200,
      nlohmann::json{
          {"version", "0.3.0"},
          {"platforms",
           {{"linux-x86_64", {{"url", server_->url(kArchivePath)}, {"signature", "s"}}}}}}
          .dump());
  server_->on(kArchivePath, [download_may_end](const httplib::Request&, httplib::Response& reply) {
    reply.set_chunked_content_provider("application/octet-stream",
                                       [download_may_end](size_t, httplib::DataSink& sink) {
                                         sink.write("first", 5);
                                         download_may_end.wait_for(60s);
                                         sink.done();
                                         return true;
                                       });
  });
  // The runtime as the application makes it.
  const auto handle =
      make_test_handle(backend_, description(), std::make_shared<shell::TaskRuntime>());

  // More waiting commands than the pool has workers.
  constexpr std::size_t kLinks = 8;
  static_assert(kLinks >= shell::TaskRuntime::kDefaultWorkers);
  std::vector<std::shared_ptr<AnswerProbe>> linking;
  for (std::size_t i = 0; i < kLinks; ++i) {
    linking.push_back(dispatch(handle, "start_device_link", {{"server", "https://chat.invalid"}}));
  }
  ASSERT_TRUE(links_.wait_for(kLinks, 60s));
  auto installing = dispatch(handle, "install_update", Json::object());
  ASSERT_TRUE(backend_->wait_until(
      [](const auto& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const auto& e) { return e.event == "update://progress"; });
      },
      60s));

  auto logged = dispatch(handle, "js_log", {{"level", "info"}, {"message", "still here"}});
  auto checked = dispatch(handle, "check_for_updates", Json::object());
  ASSERT_TRUE(logged->wait(kAtOnce));
  EXPECT_EQ(logged->value(), Json(nullptr));
  ASSERT_TRUE(checked->wait(kAtOnce));
  EXPECT_EQ(checked->value(), "0.3.0");
  for (const auto& probe : linking) {
    EXPECT_FALSE(probe->answered());
  }
  EXPECT_FALSE(installing->answered());

  // Every long command ends on its own terms.
  for (const auto& address : links_.all()) {
    come_back(address, "error=stop");
  }
  for (const auto& probe : linking) {
    ASSERT_TRUE(probe->wait(kAtOnce));
    EXPECT_EQ(probe->error(), "link refused: stop");
  }
  finish_download.set_value();
  ASSERT_TRUE(installing->wait(kAtOnce));
  EXPECT_FALSE(installing->ok());
  EXPECT_EQ(backend_->events_named("update://progress").back().payload, Json::array({1, 1}));
}

TEST_F(LongCommands, TheTokenExchangeLetsTheListenersThreadGoAndKeepsTheListenerOpen) {
  std::promise<void> reached;
  std::promise<void> reply;
  std::shared_future<void> may_reply = reply.get_future().share();
  TokenServer chat([&](const RecordedRequest&) {
    reached.set_value();
    may_reply.wait_for(60s);
    return TokenServer::Reply{200, R"({"token":"session"})"};
  });
  const auto handle =
      make_test_handle(backend_, description(), std::make_shared<shell::TaskRuntime>());
  auto linking = dispatch(handle, "start_device_link", {{"server", chat.address()}});
  ASSERT_TRUE(links_.wait_for(1, 60s));
  const std::string address = links_.all()[0];
  EXPECT_NE(come_back(address, "code=abc").find("Linked"), std::string::npos);
  ASSERT_EQ(reached.get_future().wait_for(kAtOnce), std::future_status::ready);

  // While the chat server takes its time, the thread that waited on the listener is gone,
  // and the listener is still there.
  const pid_t listener_thread = links_.listener_threads()[0];
  EXPECT_TRUE(eventually([&] { return !thread_alive(listener_thread); }));
  EXPECT_TRUE(LoopbackClient(listener_port(address)).connected());
  EXPECT_FALSE(linking->answered());

  reply.set_value();
  ASSERT_TRUE(linking->wait(kAtOnce));
  EXPECT_EQ(linking->value(), "session");
  EXPECT_TRUE(eventually([&] { return !LoopbackClient(listener_port(address)).connected(); }));
}

TEST_F(LongCommands, AChatServerThatNeverAnswersHoldsTheExchangeOnlyUntilItsTimeLimit) {
  std::promise<void> reached;
  std::promise<void> reply;
  std::shared_future<void> may_reply = reply.get_future().share();
  TokenServer chat([&](const RecordedRequest&) {
    reached.set_value();
    may_reply.wait_for(60s);
    return TokenServer::Reply{200, R"({"token":"too late"})"};
  });
  exchange_time_limit_ = 1s;
  const auto handle =
      make_test_handle(backend_, description(), std::make_shared<shell::TaskRuntime>());
  auto linking = dispatch(handle, "start_device_link", {{"server", chat.address()}});
  ASSERT_TRUE(links_.wait_for(1, 60s));
  EXPECT_NE(come_back(links_.all()[0], "code=abc").find("Linked"), std::string::npos);
  ASSERT_EQ(reached.get_future().wait_for(kAtOnce), std::future_status::ready);

  // The command fails with the HTTP client's time-out text while the server still holds its
  // reply, and the exchange's thread, a place of the waiting tasks, is given back.
  ASSERT_TRUE(linking->wait(kAtOnce));
  EXPECT_TRUE(linking->error().starts_with("Timeout was reached")) << linking->error();
  ASSERT_EQ(links_.exchange_threads().size(), 1u);
  const pid_t exchange_thread = links_.exchange_threads()[0];
  EXPECT_TRUE(eventually([&] { return !thread_alive(exchange_thread); }));
  reply.set_value();
}

}  // namespace
}  // namespace pexil::commands
