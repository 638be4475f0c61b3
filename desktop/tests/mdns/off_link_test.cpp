// Packets from beyond the local link, from a second namespace joined to the test's by a veth
// pair: a unicast response and a legacy unicast query whose source lies off the link are
// ignored (RFC 6762 section 11), while the same packets from the peer's on-link address are
// heard. The peer is this side's router to its off-link address, so an answer would reach it.

#include <poll.h>
#include <sys/socket.h>

#include "event_wait.hpp"
#include "mdns/dns_message.hpp"
#include "mdns/multicast_socket.hpp"
#include "mdns/responder.hpp"
#include "netns_guard.hpp"
#include "peer_namespace.hpp"
#include "test_records.hpp"

namespace pexil::mdns {
namespace {

using namespace std::chrono_literals;
using testing::ipv4_address;
using testing::kOffLink;
using testing::kPeerSide;
using testing::kThisSide;
using testing::PeerNamespace;
using testing::record;

constexpr const char* kType = "_pexil._tcp.local.";

std::vector<std::uint8_t> announcement_bytes(const std::string& id) {
  const std::string full = id + "." + kType;
  const std::string host = id + ".local.";
  Message message;
  message.flags = kFlagResponse | kFlagAuthoritative;
  message.answers = {
      record(kType, rr::kPtr, 4500, PtrData{name_from_text(full).value()}),
      record(full, rr::kSrv, 120, SrvData{0, 0, 4300, name_from_text(host).value()}),
      record(full, rr::kTxt, 4500, TxtData{{"id=" + id}}),
      record(host, rr::kA, 120, Ipv4Data{{10, 99, 0, 2}}),
  };
  return encode_message(message).value();
}

void send_to_this_side(const Fd& socket, const std::vector<std::uint8_t>& bytes) {
  const sockaddr_in to = ipv4_address(kThisSide, kMdnsPort);
  ASSERT_EQ(::sendto(socket.get(), bytes.data(), bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(bytes.size()));
}

// The next datagram the socket receives within the limit, parsed.
std::optional<Message> receive(const Fd& socket, std::chrono::milliseconds limit) {
  pollfd fd{socket.get(), POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) {
    return std::nullopt;
  }
  std::uint8_t buffer[9000];
  const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
  if (got <= 0) {
    return std::nullopt;
  }
  auto message =
      parse_message(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
  if (!message) {
    return std::nullopt;
  }
  return std::move(message).value();
}

class OffLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PEXIL_REQUIRE_PRIVATE_NETNS();
    ASSERT_TRUE(peer_.ready());
    auto made = create_default();
    ASSERT_TRUE(made.ok()) << made.error();
    responder_ = std::move(made).value();
  }
  PeerNamespace peer_;
  std::shared_ptr<Responder> responder_;
};

TEST_F(OffLinkTest, AUnicastResponseFromBeyondTheLinkIsIgnored) {
  auto channel = responder_->browse(kType).value();
  const Fd on_link = peer_.socket(SOCK_DGRAM, kPeerSide, kMdnsPort);
  const Fd off_link = peer_.socket(SOCK_DGRAM, kOffLink, kMdnsPort);
  ASSERT_TRUE(on_link.valid() && off_link.valid());
  const std::string far = std::string("5a5b5c5d5e01.") + kType;
  const std::string near = std::string("5a5b5c5d5e02.") + kType;
  auto is_resolved = [](const BrowseEvent& event, const std::string& full) {
    const auto* resolved = std::get_if<ServiceResolved>(&event);
    return resolved != nullptr && resolved->service.full_name == full;
  };
  // The responder learns of the new interface through netlink: send both until the on-link
  // one is heard. The off-link one goes first each time, over the same path.
  bool near_heard = false;
  bool far_heard = false;
  for (int attempt = 0; attempt < 40 && !near_heard; ++attempt) {
    send_to_this_side(off_link, announcement_bytes("5a5b5c5d5e01"));
    send_to_this_side(on_link, announcement_bytes("5a5b5c5d5e02"));
    while (auto event = channel->wait_next(250ms)) {
      near_heard = near_heard || is_resolved(*event, near);
      far_heard = far_heard || is_resolved(*event, far);
    }
  }
  ASSERT_TRUE(near_heard);
  for (int attempt = 0; attempt < 3; ++attempt) {
    send_to_this_side(off_link, announcement_bytes("5a5b5c5d5e01"));
  }
  far_heard = far_heard || testing::wait_resolved(*channel, far, nullptr, 1s).has_value();
  EXPECT_FALSE(far_heard);
}

TEST_F(OffLinkTest, ALegacyUnicastQueryFromBeyondTheLinkIsNotAnswered) {
  auto record = build_service_record(kType, "0a0b0c0d0e0f", "0a0b0c0d0e0f.local.", 4100,
                                     {{"id", "0a0b0c0d0e0f"}, {"nick", "ann"}, {"chans", "n_a"}});
  ASSERT_TRUE(responder_->register_service(record.value()).ok());
  const Fd on_link = peer_.socket(SOCK_DGRAM, kPeerSide, 0);
  const Fd off_link = peer_.socket(SOCK_DGRAM, kOffLink, 0);
  ASSERT_TRUE(on_link.valid() && off_link.valid());
  Message query;
  query.id = 0x5151;
  query.questions.push_back(Question{name_from_text(kType).value(), rr::kPtr, rr::kClassIn, false});
  const auto bytes = encode_message(query).value();
  auto answers = [](const std::optional<Message>& message) {
    return message && message->is_response() && message->id == 0x5151 && !message->answers.empty();
  };
  bool near_answered = false;
  for (int attempt = 0; attempt < 40 && !near_answered; ++attempt) {
    send_to_this_side(on_link, bytes);
    near_answered = answers(receive(on_link, 250ms));
  }
  ASSERT_TRUE(near_answered);
  bool far_answered = false;
  for (int attempt = 0; attempt < 3 && !far_answered; ++attempt) {
    send_to_this_side(off_link, bytes);
    far_answered = answers(receive(off_link, 500ms));
  }
  EXPECT_FALSE(far_answered) << "the nickname and channels went to a host beyond the link";
}

}  // namespace
}  // namespace pexil::mdns
