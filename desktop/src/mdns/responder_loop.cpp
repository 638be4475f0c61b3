#include "mdns/responder_loop.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/log.hpp"

namespace pexil::mdns {
namespace {

// Without netlink the interface list is read again this often.
constexpr std::chrono::seconds kRescanInterval{5};
// A poll never sleeps longer than this, so a lost wake-up costs at most this much.
constexpr std::chrono::seconds kLongestSleep{60};
// Datagrams read from one socket before the loop looks at its timers again.
constexpr int kReadBurst = 64;

Fd open_netlink() {
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) {
    return fd;
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Fd();
  }
  return fd;
}

void drain(int fd) {
  char buffer[8192];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

Result<std::unique_ptr<ResponderLoop>> ResponderLoop::open(int wake_fd,
                                                           std::shared_ptr<pexil::Clock> clock) {
  auto transport = SocketTransport::open();
  if (!transport) {
    return std::move(transport).take_error();
  }
  std::unique_ptr<ResponderLoop> loop(
      new ResponderLoop(wake_fd, std::move(clock), std::move(transport).value(), open_netlink()));
  // Memberships are in place before the caller gets the responder, so nothing it sends
  // right after creation goes unheard.
  loop->rescan();
  return loop;
}

ResponderLoop::ResponderLoop(int wake_fd, std::shared_ptr<pexil::Clock> clock,
                             SocketTransport transport, Fd netlink)
    : wake_fd_(wake_fd),
      clock_(clock),
      transport_(std::move(transport)),
      netlink_(std::move(netlink)),
      engine_(std::move(clock), transport_) {}

void ResponderLoop::run(const TakeCommands& take_commands) {
  while (!engine_.finished()) {
    std::optional<TimePoint> due = engine_.run_due();
    const TimePoint now = clock_->now();
    if (!netlink_.valid()) {
      if (now >= next_rescan_) {
        rescan();
      }
      due = due ? std::min(*due, next_rescan_) : next_rescan_;
    }

    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestSleep);
    if (due) {
      const auto until = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
      wait = std::clamp(until, std::chrono::milliseconds(0), wait);
    }
    auto* v6 = transport_.socket(IpFamily::kV6);
    pollfd fds[4] = {{wake_fd_, POLLIN, 0},
                     {transport_.socket(IpFamily::kV4)->fd(), POLLIN, 0},
                     {v6 ? v6->fd() : -1, POLLIN, 0},
                     {netlink_.get(), POLLIN, 0}};
    if (::poll(fds, 4, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
      log::warn(log::kLib, "mdns: poll failed: {}", os_error_text(errno));
    }
    // Commands first: a caller that registered or browsed and then sees a packet arrive
    // expects that packet to meet the new state.
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto ignored = ::read(wake_fd_, &count, sizeof count);
      for (auto& command : take_commands()) {
        command(engine_);
      }
      if (engine_.finished()) {
        break;
      }
    }
    if ((fds[3].revents & POLLIN) != 0) {
      drain(netlink_.get());
      rescan();
    }
    for (int i : {1, 2}) {
      if ((fds[i].revents & POLLIN) == 0) {
        continue;
      }
      const IpFamily family = i == 1 ? IpFamily::kV4 : IpFamily::kV6;
      for (int n = 0; n < kReadBurst; ++n) {
        auto datagram = transport_.socket(family)->receive();
        if (!datagram) {
          break;
        }
        engine_.handle(*datagram, family);
      }
    }
  }
}

void ResponderLoop::rescan() {
  next_rescan_ = clock_->now() + kRescanInterval;
  auto scanned = scan_interfaces();
  if (!scanned) {
    log::warn(log::kLib, "mdns: cannot read the interfaces: {}", scanned.error());
    return;
  }
  engine_.set_interfaces(std::move(scanned).value());
}

}  // namespace pexil::mdns
