#pragma once
// The responder's state and timing rules: the published records and their announcements,
// the answers and their pacing, the browse state with its continuous queries and cache
// expiry. It reads the time from the clock it is given and sends through the transport it
// is given; the poll loop (responder_loop) feeds it datagrams, interface lists and
// commands, and calls `run_due` whenever the time it returned has come.

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "mdns/answer_pacer.hpp"
#include "mdns/browse_queue.hpp"
#include "mdns/browser.hpp"
#include "mdns/interfaces.hpp"
#include "mdns/publisher.hpp"
#include "mdns/transport.hpp"

namespace pexil::mdns {

class ResponderEngine {
 public:
  // RFC 6762 section 8.3: at least two announcements, one second apart.
  static constexpr int kAnnouncements = 2;
  static constexpr std::chrono::seconds kAnnouncementGap{1};

  ResponderEngine(std::shared_ptr<pexil::Clock> clock, Transport& transport,
                  Browser::DelaySource first_query_delay = Browser::random_first_query_delay());

  // Joins and leaves the groups to match the interfaces. A changed list is announced like a
  // new record and asked about like a new search (RFC 6762 sections 8.3 and 5.2).
  void set_interfaces(std::vector<NetInterface> interfaces);
  void handle(const Datagram& datagram, IpFamily family);
  // Does the timed work that is due (expiry, queries, announcements); when there is timed
  // work next, or nothing.
  std::optional<TimePoint> run_due();
  bool finished() const { return finished_; }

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

  void answer(const Message& query, const Datagram& datagram, IpFamily family,
              const NetInterface& interface);
  void send(const Message& message, IpFamily family, unsigned interface_index);
  void send_everywhere(const Message& message);
  void send_service_everywhere(const ServiceRecord& record, bool goodbye);
  void announce_due(TimePoint now);
  void deliver(std::vector<TypedEvent> events);
  std::optional<TimePoint> next_due() const;

  std::shared_ptr<pexil::Clock> clock_;
  Transport& transport_;
  std::vector<NetInterface> interfaces_;
  std::set<unsigned> joined_v4_;
  std::set<unsigned> joined_v6_;
  Publisher publisher_;
  std::map<std::string, PendingAnnouncement> announcements_;  // by folded full name
  AnswerPacer pacer_;
  Browser browser_;
  std::map<std::string, std::shared_ptr<QueuedBrowseChannel>> channels_;  // by type key
  bool finished_ = false;
};

}  // namespace pexil::mdns
