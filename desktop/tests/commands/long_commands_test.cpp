// Long commands beside short ones, through the real dispatcher and task runtime with the
// operations the program ships (`default_operations`): device links that wait for their
// browser on real loopback listeners and an installation whose download hangs half-way on a
// local release server never hold up a page log line or an update check.
//
// Each case runs as the program runs: this test program again, copied into a folder of the
// install form, with a stand-in browser as the default handler of web addresses. The shipped
// operations read the running program and the system's roots, so the local servers speak
// plain HTTP on loopback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "commands/default_operations.hpp"
#include "commands/dispatcher.hpp"
#include "devicelink/query_param.hpp"
#include "devicelink/token_exchange.hpp"
#include "invocation_probe.hpp"
#include "loopback_client.hpp"
#include "temp_folder.hpp"
#include "test_tls.hpp"
#include "updater_fixture.hpp"

namespace pexil::commands {
namespace {

using namespace std::chrono_literals;
using devicelink::testing::LoopbackClient;
using devicelink::testing::RecordedRequest;
using devicelink::testing::TokenServer;
using pexil::testing::AnswerProbe;
using pexil::testing::ChildOptions;
using pexil::testing::ChildProcess;
using pexil::testing::make_invocation;
using pexil::testing::TempFolder;
using updater::testing::kManifestPath;
using updater::testing::ReleaseServer;

constexpr auto kArchivePath = "/downloads/desktop/Pexil-0.3.0.tar.gz";
// Generous: a stalled command would hold these answers for minutes, not seconds.
constexpr auto kAtOnce = 20s;
// Names the stand-in browser's folder in the copied program's environment; set only there.
constexpr const char* kBundledRun = "PEXIL_TEST_BUNDLED_RUN";
// The most one case may take in its copy, the exchange's whole time limit included.
constexpr std::chrono::seconds kCaseLimit = devicelink::kTokenExchangeTimeLimit + 120s;

// A default handler of web addresses that keeps each address it is given as a file of its
// own in out/, renamed into place whole.
class StandInBrowser {
 public:
  explicit StandInBrowser(std::filesystem::path root) : root_(std::move(root)) {}

  static void write_into(const TempFolder& folder) {
    const auto root = folder.path();
    folder.write("browser.sh", "#!/bin/sh\nkept=$(mktemp '" + (root / "out").string() +
                                   "/XXXXXX')\nprintf '%s' \"$1\" > \"$kept\"\nmv \"$kept\" "
                                   "\"$kept.link\"\n");
    std::filesystem::permissions(root / "browser.sh", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root / "out");
    std::filesystem::create_directories(root / "empty");
    folder.write("data/applications/pexil-test-browser.desktop",
                 "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" +
                     (root / "browser.sh").string() +
                     " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
                     "NoDisplay=true\n");
    folder.write("config/mimeapps.list",
                 "[Default Applications]\n"
                 "x-scheme-handler/http=pexil-test-browser.desktop\n"
                 "x-scheme-handler/https=pexil-test-browser.desktop\n");
  }
  // The environment that makes it the only handler the copied program can find.
  static std::map<std::string, std::optional<std::string>> environment(const TempFolder& folder) {
    const auto root = folder.path();
    return {{"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_DATA_DIRS", (root / "empty").string()},
            {"XDG_CONFIG_DIRS", (root / "empty").string()},
            {"XDG_STATE_HOME", (root / "state").string()},
            {"XDG_CURRENT_DESKTOP", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()},
            {kBundledRun, root.string()}};
  }

  // The addresses opened so far, in no particular order.
  std::vector<std::string> opened() const {
    std::vector<std::string> addresses;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "out", error)) {
      if (entry.path().extension() == ".link") {
        addresses.push_back(pexil::testing::read_file(entry.path()));
      }
    }
    return addresses;
  }
  bool wait_for(std::size_t count, std::chrono::seconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (opened().size() < count) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  std::filesystem::path root_;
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

// The threads of this process that run waiting tasks (the task runtime names them).
std::set<pid_t> waiting_threads() {
  std::set<pid_t> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream name(entry.path() / "comm");
    std::string text;
    if (std::getline(name, text) && text == "pexil-waiting") {
      threads.insert(std::stoi(entry.path().filename().string()));
    }
  }
  return threads;
}

class LongCommands : public updater::testing::UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    // Plain HTTP: the shipped update client trusts the system's roots only.
    server_ = std::make_unique<ReleaseServer>(nullptr);
  }

  // True in the copied program, where the case runs; in the test's own process, runs the
  // case there and reports how it ended.
  static bool in_bundled_run() {
    if (std::getenv(kBundledRun) != nullptr) {
      return true;
    }
    const TempFolder folder("pexil-long");
    StandInBrowser::write_into(folder);
    const auto bundled = folder / "Pexil" / "bin" / "Pexil";
    std::filesystem::create_directories(bundled.parent_path());
    std::filesystem::copy_file("/proc/self/exe", bundled);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ChildOptions options;
    options.environment = StandInBrowser::environment(folder);
    ChildProcess child({bundled.string(), std::string("--gtest_filter=") + test->test_suite_name() +
                                              "." + test->name()},
                       options);
    EXPECT_TRUE(child.started());
    EXPECT_EQ(child.wait(kCaseLimit), 0);
    return false;
  }

  std::shared_ptr<AnswerProbe> dispatch(const shell::ShellHandle& handle, const std::string& name,
                                        Json args) {
    auto probe = std::make_shared<AnswerProbe>();
    auto invocation = make_invocation(name, std::move(args), handle, probe);
    EXPECT_TRUE(dispatcher_.dispatch(invocation)) << name;
    return probe;
  }

  StandInBrowser browser_{std::getenv(kBundledRun) ? std::getenv(kBundledRun) : ""};
  Dispatcher dispatcher_{default_operations()};
};

TEST_F(LongCommands, ShortCommandsAnswerWhileDeviceLinksWaitAndADownloadHangs) {
  if (!in_bundled_run()) {
    return;
  }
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
  ASSERT_TRUE(browser_.wait_for(kLinks, 60s));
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
  for (const auto& address : browser_.opened()) {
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
  if (!in_bundled_run()) {
    return;
  }
  std::promise<void> reached;
  std::promise<void> reply;
  std::shared_future<void> may_reply = reply.get_future().share();
  TokenServer chat(
      [&](const RecordedRequest&) {
        reached.set_value();
        may_reply.wait_for(60s);
        return TokenServer::Reply{200, R"({"token":"session"})"};
      },
      TokenServer::Transport::kPlain);
  const auto handle =
      make_test_handle(backend_, description(), std::make_shared<shell::TaskRuntime>());
  auto linking = dispatch(handle, "start_device_link", {{"server", chat.address()}});
  ASSERT_TRUE(browser_.wait_for(1, 60s));
  const std::string address = browser_.opened()[0];
  // The one waiting thread so far is the attempt's, which waits on the listener.
  const std::set<pid_t> before = waiting_threads();
  ASSERT_EQ(before.size(), 1u);
  const pid_t listener_thread = *before.begin();
  EXPECT_NE(come_back(address, "code=abc").find("Linked"), std::string::npos);
  ASSERT_EQ(reached.get_future().wait_for(kAtOnce), std::future_status::ready);

  // While the chat server takes its time, the thread that waited on the listener is gone,
  // and the listener is still there.
  EXPECT_TRUE(eventually([&] { return !thread_alive(listener_thread); }));
  EXPECT_TRUE(LoopbackClient(listener_port(address)).connected());
  EXPECT_FALSE(linking->answered());

  reply.set_value();
  ASSERT_TRUE(linking->wait(kAtOnce));
  EXPECT_EQ(linking->value(), "session");
  EXPECT_TRUE(eventually([&] { return !LoopbackClient(listener_port(address)).connected(); }));
}

TEST_F(LongCommands, AChatServerThatNeverAnswersHoldsTheExchangeOnlyUntilItsTimeLimit) {
  if (!in_bundled_run()) {
    return;
  }
  std::promise<void> reached;
  std::promise<void> reply;
  std::shared_future<void> may_reply = reply.get_future().share();
  TokenServer chat(
      [&](const RecordedRequest&) {
        reached.set_value();
        may_reply.wait_for(kCaseLimit);
        return TokenServer::Reply{200, R"({"token":"too late"})"};
      },
      TokenServer::Transport::kPlain);
  const auto handle =
      make_test_handle(backend_, description(), std::make_shared<shell::TaskRuntime>());
  auto linking = dispatch(handle, "start_device_link", {{"server", chat.address()}});
  ASSERT_TRUE(browser_.wait_for(1, 60s));
  const std::set<pid_t> before = waiting_threads();
  EXPECT_NE(come_back(browser_.opened()[0], "code=abc").find("Linked"), std::string::npos);
  ASSERT_EQ(reached.get_future().wait_for(kAtOnce), std::future_status::ready);
  // The exchange runs on a waiting thread of its own.
  std::set<pid_t> exchange;
  for (pid_t thread : waiting_threads()) {
    if (!before.contains(thread)) {
      exchange.insert(thread);
    }
  }
  ASSERT_EQ(exchange.size(), 1u);

  // The command fails with the HTTP client's time-out text, after the shipped time limit,
  // while the server still holds its reply, and the exchange's thread, a place of the
  // waiting tasks, is given back.
  ASSERT_TRUE(linking->wait(devicelink::kTokenExchangeTimeLimit + kAtOnce));
  EXPECT_TRUE(linking->error().starts_with("Timeout was reached")) << linking->error();
  EXPECT_TRUE(eventually([&] { return !thread_alive(*exchange.begin()); }));
  reply.set_value();
}

}  // namespace
}  // namespace pexil::commands
