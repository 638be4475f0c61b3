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
    // Each address comes with its subnet, which tells the link's neighbours from the rest.
    const auto v4_subnet =
        std::find_if(interface.subnets.begin(), interface.subnets.end(),
                     [](const Subnet& s) { return s.address.family == IpAddress::Family::kV4; });
    ASSERT_NE(v4_subnet, interface.subnets.end()) << interface.name;
    if (interface.name == "pxtveth0") {
      ASSERT_EQ(interface.addresses.v4.size(), 1u);
      EXPECT_EQ(interface.addresses.v4[0].bytes, (std::array<std::uint8_t, 4>{10, 80, 0, 1}));
      EXPECT_EQ(*v4_subnet, (Subnet{IpAddress::v4({10, 80, 0, 1}), 24}));
      EXPECT_FALSE(interface.loopback);
    } else {
      EXPECT_EQ(*v4_subnet, (Subnet{IpAddress::v4({127, 0, 0, 1}), 8}));
      EXPECT_TRUE(interface.loopback);
    }
  }
}

}  // namespace
}  // namespace pexil::mdns
