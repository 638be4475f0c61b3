#pragma once
// The work of the responder's thread: one poll loop over the wake-up eventfd, the IPv4 and
// IPv6 sockets and a netlink socket that reports interface changes, with the timers of
// announcements, continuous queries and cache expiry in between.

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mdns/answer_pacer.hpp"
#include "mdns/browse_queue.hpp"
#include "mdns/browser.hpp"
#include "mdns/interfaces.hpp"
#include "mdns/multicast_socket.hpp"
#include "mdns/publisher.hpp"

namespace pexil::mdns {

class ResponderEngine {
 public:
  using Command = std::function<void(ResponderEngine&)>;
  using TakeCommands = std::function<std::deque<Command>()>;

  // RFC 6762 section 8.3: at least two announcements, one second apart.
  static constexpr int kAnnouncements = 2;
  static constexpr std::chrono::seconds kAnnouncementGap{1};

  // Opens the sockets; IPv4 is required, IPv6 and netlink are used when the host has them.
  static Result<std::unique_ptr<ResponderEngine>> open(int wake_fd);

  // Runs until a shutdown command has been carried out.
  void run(const TakeCommands& take_commands);

  // Commands, run on the responder's thread.
  void register_service(const ServiceRecord& record);
  void unregister_service(const std::string& full_name, std::promise<Result<void>>& done);
  void browse(const DnsName& type, std::shared_ptr<QueuedBrowseChannel> channel);
  void stop_browse(const DnsName& type);
  void shutdown(std::promise<Result<void>>& done);

 private:
  struct PendingAnnouncement {
    TimePoint due;
    int left = kAnnouncements;
  };

  ResponderEngine(int wake_fd, MulticastSocket v4, std::optional<MulticastSocket> v6, Fd netlink);
  void rescan(TimePoint now);
  void handle(const Datagram& datagram, IpFamily family, TimePoint now);
  void answer(const Message& query, const Datagram& datagram, IpFamily family,
              const NetInterface& interface);
  void send(const Message& message, IpFamily family, unsigned interface_index);
  void send_everywhere(const Message& message);
  void send_service_everywhere(const ServiceRecord& record, bool goodbye);
  void announce_due(TimePoint now);
  void deliver(std::vector<TypedEvent> events);
  std::optional<TimePoint> next_due() const;
  MulticastSocket* socket_for(IpFamily family);

  int wake_fd_;
  MulticastSocket v4_;
  std::optional<MulticastSocket> v6_;
  Fd netlink_;
  std::vector<NetInterface> interfaces_;
  std::set<unsigned> joined_v4_;
  std::set<unsigned> joined_v6_;
  TimePoint next_rescan_{};
  Publisher publisher_;
  std::map<std::string, PendingAnnouncement> announcements_;  // by folded full name
  AnswerPacer pacer_;
  Browser browser_;
  std::map<std::string, std::shared_ptr<QueuedBrowseChannel>> channels_;  // by type key
  bool finished_ = false;
};

}  // namespace pexil::mdns
