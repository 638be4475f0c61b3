#pragma once
// The browsing half of the responder: which service types are searched, which instances
// were found, the record cache behind them, and the queries that keep them current
// (continuous querying with known-answer suppression, RFC 6762 sections 5.2 and 7.1).
// Pure logic with "now" passed in; the responder's thread feeds it and sends its queries.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mdns/dns_message.hpp"
#include "mdns/record_cache.hpp"
#include "mdns/responder.hpp"

namespace pexil::mdns {

// An event for the browse of one service type (its folded presentation form).
struct TypedEvent {
  std::string type_key;
  BrowseEvent event;
};

class Browser {
 public:
  // The first continuous query goes out after a short random delay (20 to 120 ms, so that
  // hosts starting together do not ask together), the next 1 s later, then at doubling
  // intervals up to one hour (RFC 6762 section 5.2).
  static constexpr std::chrono::seconds kFirstInterval{1};
  static constexpr std::chrono::seconds kLongestInterval{3600};
  using DelaySource = std::function<std::chrono::milliseconds()>;
  static DelaySource random_first_query_delay();

  explicit Browser(DelaySource first_query_delay = random_first_query_delay())
      : first_query_delay_(std::move(first_query_delay)) {}

  // Starts searching. Instances already in the cache are reported at once ("service found",
  // and "service resolved" when complete).
  std::vector<BrowseEvent> start(const DnsName& type, TimePoint now);
  void stop(const DnsName& type);
  // Starts every search's querying over from the first interval, so that a network change
  // (a new interface or address) is asked about at once.
  void restart_queries(TimePoint now);

  // Learns the records of a response from `source`, received on the interface; gives
  // "service found" for new instances and "service resolved" for every instance that this
  // response completed or changed. A record that repeats what the cache holds only renews
  // its lifetime, so a flood of repeats costs no more than the cache lookups.
  std::vector<TypedEvent> on_response(const Message& response, TimePoint now,
                                      unsigned interface_index = 0, const IpAddress& source = {});
  // Drops what has expired; gives "service removed" for instances whose PTR record ended,
  // and "service resolved" for those whose record changed as older parts ended.
  std::vector<TypedEvent> expire(TimePoint now);
  // The query that is due now, if any: browse questions, questions for the missing parts
  // of found instances, and refresh questions for aging records.
  std::optional<Message> due_query(TimePoint now);
  // When `expire` or `due_query` next has work.
  std::optional<TimePoint> next_due() const;

  static std::string type_key(const DnsName& type) { return name_key(type); }
  const RecordCache& cache() const { return cache_; }

 private:
  struct Search {
    DnsName type;
    TimePoint next_query;
    std::chrono::seconds interval{kFirstInterval};
  };
  struct Instance {
    Instance(DnsName name, std::string type_key, TimePoint next_resolve_query)
        : name(std::move(name)),
          type_key(std::move(type_key)),
          next_resolve_query(next_resolve_query) {}
    DnsName name;
    std::string type_key;
    TimePoint next_resolve_query;
    std::chrono::seconds resolve_interval{1};
    // What the last "service resolved" said, so that only a change is reported again.
    std::optional<ResolvedService> reported;
  };

  // Stores the record in the cache and forgets the instance of a PTR record it evicted.
  RecordCache::Added take(const ResourceRecord& record, TimePoint now, unsigned interface_index,
                          const IpAddress& source);
  // The instance that the PTR record `gone`, now out of the cache, listed, when no other
  // cached PTR record of its type lists it any more; otherwise the end.
  std::map<std::string, Instance>::iterator unlisted_instance(const ResourceRecord& gone);
  std::optional<ServiceResolved> resolve(const Instance& instance) const;
  // "Service resolved" when the instance's complete record differs from what was last
  // reported; an instance that no longer resolves is reported again once it does.
  std::optional<TypedEvent> report_change(Instance& instance) const;
  // Reports the changes of the instances named, and of those whose SRV record points at one
  // of the hosts named (folded names both).
  void report_changes(const std::set<std::string>& instances, const std::set<std::string>& hosts,
                      std::vector<TypedEvent>& events);
  const Search* search_for_instance(const DnsName& name) const;
  bool interesting(const ResourceRecord& record, const std::set<std::string>& targets) const;
  // Folded names of the hosts that the SRV records of found instances point at.
  std::set<std::string> targeted_hosts() const;

  DelaySource first_query_delay_;
  RecordCache cache_;
  std::map<std::string, Search> searches_;     // by type key
  std::map<std::string, Instance> instances_;  // by folded full name
  // The first name that found no room in the last query; the next query starts there.
  std::string resume_at_;
};

}  // namespace pexil::mdns
