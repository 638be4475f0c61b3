// Which interfaces the responder serves, read from a private namespace the test shapes.

#include <algorithm>

#include "mdns/interfaces.hpp"
#include "netns_guard.hpp"

namespace pexil::mdns {
namespace {

std::vector<std::string> names(const std::vector<NetInterface>& interfaces) {
  std::vector<std::string> list;
  for (const auto& interface : interfaces) {
    list.push_back(interface.name);
  }
  std::sort(list.begin(), list.end());
  return list;
}

TEST(InterfacesTest, ServesMulticastInterfacesThatAreUpAndSkipsPointToPointOnes) {
  PEXIL_REQUIRE_PRIVATE_NETNS();
  ASSERT_TRUE(testing::run_shell(
      // Up, multicast, addressed: served.
      "ip link add pxtveth0 type veth peer name pxtveth1 && "
      "ip link set pxtveth0 multicast on up && ip addr add 10.80.0.1/24 dev pxtveth0 && "
      // Addressed but down: not served.
      "ip addr add 10.80.0.2/24 dev pxtveth1 && "
      // A tun device is point-to-point: not served even when up with multicast on.
      "ip tuntap add pxttun0 mode tun && ip link set pxttun0 multicast on up && "
      "ip addr add 10.81.0.1/24 dev pxttun0 && "
      // Up and addressed without the MULTICAST flag: not served.
      "ip link add pxtveth2 type veth peer name pxtveth3 && "
      "ip link set pxtveth2 multicast off up && ip addr add 10.82.0.1/24 dev pxtveth2"));
  auto interfaces = scan_interfaces();
  ASSERT_TRUE(interfaces.ok()) << interfaces.error();
  EXPECT_EQ(names(*interfaces), (std::vector<std::string>{"lo", "pxtveth0"}));
  for (const auto& interface : *interfaces) {
    if (interface.name == "pxtveth0") {
      ASSERT_EQ(interface.addresses.v4.size(), 1u);
      EXPECT_EQ(interface.addresses.v4[0].bytes, (std::array<std::uint8_t, 4>{10, 80, 0, 1}));
    }
  }
}

}  // namespace
}  // namespace pexil::mdns
