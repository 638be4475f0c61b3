// Debian's avahi-daemon runs in the same private namespace, on the same port 5353: our
// responder, our browser and python3-zeroconf all keep working beside it.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>

#include "child_process.hpp"
#include "event_wait.hpp"
#include "mdns/responder.hpp"
#include "netns_guard.hpp"
#include "temp_folder.hpp"

namespace pexil::mdns {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kType = "_pexil._tcp.local.";

// Reads the peer's stdout until a line parses as JSON whose "event" equals `event` and, when
// `name` is non-empty, whose "name" equals `name`; other lines, JSON or not, are skipped. Each
// read gets only what is left of one shared deadline, so the whole wait stays within `limit`, and
// a read that times out or finds the output closed ends it with nullopt.
std::optional<json> wait_report(pexil::testing::ChildProcess& peer, const std::string& event,
                                const std::string& name, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = peer.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) {
      return std::nullopt;
    }
    auto report = json::parse(*line, nullptr, false);
    if (!report.is_discarded() && report.value("event", "") == event &&
        (name.empty() || report.value("name", "") == name)) {
      return report;
    }
  }
  return std::nullopt;
}

class AvahiCoexistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PEXIL_REQUIRE_PRIVATE_NETNS();
    // The folder is created only after the namespace check, and before the script that is given
    // its path.
    work_.emplace("pexil-avahi");
    avahi_ = std::make_unique<pexil::testing::ChildProcess>(
        std::vector<std::string>{"/bin/bash",
                                 std::string(PEXIL_MDNS_TEST_DIR) + "/avahi_in_netns.sh",
                                 work_->path().string()},
        pexil::testing::piped());
    // Setup goes no further until an interface named pxtav1 is listed under /sys/class/net; if it
    // never appears within wait_until's bound, the test fails here.
    ASSERT_TRUE(
        testing::wait_until([] { return std::filesystem::exists("/sys/class/net/pxtav1"); }));
  }
  // The daemon ends before its folder goes.
  void TearDown() override {
    avahi_.reset();
    work_.reset();
  }
  // Held in an optional so TearDown can destroy it explicitly, after the child process.
  std::optional<pexil::testing::TempFolder> work_;
  std::unique_ptr<pexil::testing::ChildProcess> avahi_;
};

TEST_F(AvahiCoexistenceTest, OurBrowserAndZeroconfKeepWorkingBesideAvahi) {
  auto responder = create_default().value();
  // Browsing starts before either peer registers anything, so every record in this test reaches
  // the same channel.
  auto channel = responder->browse(kType).value();

  // Avahi's own static record reaches our browser, so the daemon is up and answering.
  auto from_avahi =
      testing::wait_resolved(*channel, "5c6d7e8f9012._pexil._tcp.local.", nullptr, 20s);
  ASSERT_TRUE(from_avahi) << "avahi-daemon's record was never resolved";
  EXPECT_EQ(from_avahi->port, 40999);
  EXPECT_EQ(txt_property(*from_avahi, "id"), "5c6d7e8f9012");
  EXPECT_EQ(txt_property(*from_avahi, "chans"), "n_x");

  pexil::testing::ChildProcess zeroconf(
      {"/usr/bin/python3", std::string(PEXIL_MDNS_TEST_DIR) + "/zeroconf_peer.py"},
      pexil::testing::piped());
  // An empty name lets any "ready" report from the helper match.
  ASSERT_TRUE(wait_report(zeroconf, "ready", "", 15s));

  // Our record carries an empty "chans" value; the helper is then told, by a tab-separated command
  // line, to browse our type.
  ASSERT_TRUE(responder
                  ->register_service(build_service_record(
                                         kType, "6d7e8f901a2b", "6d7e8f901a2b.local.", 40555,
                                         {{"id", "6d7e8f901a2b"}, {"nick", "ours"}, {"chans", ""}})
                                         .value())
                  .ok());
  zeroconf.write_line(std::string("browse\t") + kType);
  // Waiting on the full instance name keeps reports of avahi's record, or of anything else on the
  // link, from satisfying this wait.
  auto ours = wait_report(zeroconf, "resolved", "6d7e8f901a2b._pexil._tcp.local.", 20s);
  ASSERT_TRUE(ours) << "python3-zeroconf did not resolve our record beside avahi";
  EXPECT_EQ((*ours)["port"], 40555);
  EXPECT_EQ((*ours)["properties"]["nick"], "ours");

  // The register command gives type, instance, port and then each TXT string as key=value, all
  // tab-separated; the checks below expect exactly this port and chans value back through our
  // browser.
  zeroconf.write_line(std::string("register\t") + kType +
                      "\t7e8f901a2b3c\t40666\tid=7e8f901a2b3c\tnick=py\tchans=n_y");
  auto theirs = testing::wait_resolved(*channel, "7e8f901a2b3c._pexil._tcp.local.", nullptr, 20s);
  ASSERT_TRUE(theirs) << "our browser did not resolve python3-zeroconf's record beside avahi";
  EXPECT_EQ(theirs->port, 40666);
  EXPECT_EQ(txt_property(*theirs, "chans"), "n_y");
}

}  // namespace
}  // namespace pexil::mdns
