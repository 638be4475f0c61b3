// Interop with an implementation written elsewhere: Debian's python3-zeroconf, run with the
// system interpreter as a peer in the same private namespace.

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "event_wait.hpp"
#include "mdns/responder.hpp"
#include "netns_guard.hpp"

namespace pexil::mdns {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Service type used for both registering and browsing in these tests.
constexpr const char* kType = "_pexil._tcp.local.";

// Runs zeroconf_peer.py under python3 with piped standard streams. Commands go in as tab-separated
// lines, and the script's reports come back one JSON object per line.
class ZeroconfPeer {
 public:
  ZeroconfPeer()
      : process_({"/usr/bin/python3", std::string(PEXIL_MDNS_TEST_DIR) + "/zeroconf_peer.py"},
                 pexil::testing::piped()) {}

  // Joins the fields with tabs, with no leading or trailing tab. Three fields a, b, c become
  // "a\tb\tc".
  void send(const std::vector<std::string>& fields) {
    std::string line;
    for (const auto& field : fields) {
      line += (line.empty() ? "" : "\t") + field;
    }
    process_.write_line(line);
  }

  // The next report with this event name for which `also` holds.
  std::optional<json> wait_for(const std::string& event,
                               const std::function<bool(const json&)>& also = nullptr,
                               std::chrono::milliseconds limit = 15s) {
    // Each read gets only the time left before the shared deadline, so several skipped lines
    // cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = process_.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      // No line within the remaining time ends the wait at once.
      if (!line) {
        return std::nullopt;
      }
      // Parsing without exceptions marks non-JSON lines as discarded, and they are skipped.
      // value() gives "" when the event key is absent.
      auto report = json::parse(*line, nullptr, false);
      if (!report.is_discarded() && report.value("event", "") == event && (!also || also(report))) {
        return report;
      }
    }
    return std::nullopt;
  }

 private:
  pexil::testing::ChildProcess process_;
};

class ZeroconfInteropTest : public ::testing::Test {
 protected:
  // Waits for the script's "ready" report, so every test starts with a running peer.
  void SetUp() override {
    PEXIL_REQUIRE_PRIVATE_NETNS();
    peer_ = std::make_unique<ZeroconfPeer>();
    ASSERT_TRUE(peer_->wait_for("ready")) << "python3-zeroconf did not start";
  }
  std::unique_ptr<ZeroconfPeer> peer_;
};

TEST_F(ZeroconfInteropTest, ZeroconfResolvesOurRecordExactlyAndSeesOurGoodbye) {
  auto responder = create_default().value();
  const std::string nick = "Nachteule \xC3\xBC\xE2\x9C\x93";  // "Nachteule ü✓"
  auto record =
      build_service_record(kType, "3f9a0c7b12de", "3f9a0c7b12de.local.", 40123,
                           {{"id", "3f9a0c7b12de"}, {"nick", nick}, {"chans", "n_a,n_b"}});
  ASSERT_TRUE(record.ok()) << record.error();
  ASSERT_TRUE(responder->register_service(*record).ok());
  // The browse command is sent after registering, so the peer's browse finds a record already
  // announced.
  peer_->send({"browse", kType});

  auto resolved = peer_->wait_for("resolved");
  ASSERT_TRUE(resolved);
  EXPECT_EQ((*resolved)["name"], "3f9a0c7b12de._pexil._tcp.local.");
  EXPECT_EQ((*resolved)["server"], "3f9a0c7b12de.local.");
  EXPECT_EQ((*resolved)["port"], 40123);
  // TXT entries are compared as one JSON object: each key must be present with exactly the UTF-8
  // value sent.
  EXPECT_EQ((*resolved)["properties"],
            (json{{"id", "3f9a0c7b12de"}, {"nick", nick}, {"chans", "n_a,n_b"}}));
  // The address list only has to contain 127.0.0.1. Other addresses are allowed, and the full
  // report is printed on failure.
  EXPECT_TRUE(std::find((*resolved)["addresses"].begin(), (*resolved)["addresses"].end(),
                        "127.0.0.1") != (*resolved)["addresses"].end())
      << resolved->dump();

  auto done = responder->unregister_service("3f9a0c7b12de._pexil._tcp.local.");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(done.get().ok());
  // The removal must come from the goodbye sent by unregister, since the responder itself is still
  // running.
  auto removed = peer_->wait_for("removed");
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["name"], "3f9a0c7b12de._pexil._tcp.local.");
}

TEST_F(ZeroconfInteropTest, OurBrowserResolvesAZeroconfRecordAndReportsItsRemoval) {
  auto responder = create_default().value();
  auto channel = responder->browse(kType).value();
  // Fields after the command are type, instance, port as text, then TXT entries as key=value.
  // "chans=" gives an empty value.
  peer_->send(
      {"register", kType, "4b5c6d7e8f90", "40777", "id=4b5c6d7e8f90", "nick=zed", "chans="});
  ASSERT_TRUE(peer_->wait_for("registered"));
  const std::string full = "4b5c6d7e8f90._pexil._tcp.local.";

  auto resolved = testing::wait_resolved(*channel, full, nullptr, 15s);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->port, 40777);
  EXPECT_EQ(resolved->host_name, "4b5c6d7e8f90.local.");
  EXPECT_EQ(txt_property(*resolved, "id"), "4b5c6d7e8f90");
  EXPECT_EQ(txt_property(*resolved, "nick"), "zed");
  EXPECT_EQ(txt_property(*resolved, "chans"), "");
  // Exactly one address is expected from the zeroconf peer, and it must be 127.0.0.1.
  ASSERT_EQ(resolved->addresses.size(), 1u);
  EXPECT_EQ(resolved->addresses[0].to_string(), "127.0.0.1");

  peer_->send({"unregister"});
  ASSERT_TRUE(peer_->wait_for("unregistered"));
  // Removal must be reported within ten seconds of the peer confirming it unregistered.
  EXPECT_TRUE(testing::wait_removed(*channel, full, 10s));
}

}  // namespace
}  // namespace pexil::mdns
