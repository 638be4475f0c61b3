#pragma once
// The records this responder publishes, and the messages that carry them: answers to
// queries, announcements and goodbyes. Pure logic: the caller gives the addresses of the
// interface a message concerns and sends what comes back.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mdns/dns_message.hpp"
#include "mdns/record_ttl.hpp"
#include "mdns/responder.hpp"

namespace pexil::mdns {

// RFC 6762 section 6.7: answers to a legacy unicast query carry at most this TTL.
inline constexpr std::uint32_t kLegacyUnicastTtl = 10;

struct InterfaceAddresses {
  std::vector<Ipv4Data> v4;
  std::vector<Ipv6Data> v6;
};

class Publisher {
 public:
  // Adds the record, or replaces the one of the same full name.
  void put(const ServiceRecord& record);
  // Takes the record of this full name out; none when it is not published.
  std::optional<ServiceRecord> remove(std::string_view full_name);
  std::vector<ServiceRecord> all() const;
  bool empty() const { return records_.empty(); }

  // The response to a query with the records it asks for that the asker does not already
  // know (known-answer suppression, RFC 6762 section 7.1), and the records that RFC 6763
  // section 12 adds; none when nothing matches.
  std::optional<Message> answer(const Message& query, const InterfaceAddresses& addresses) const;

  // An unsolicited response with every record of one service (RFC 6762 section 8.3).
  static Message announcement(const ServiceRecord& record, const InterfaceAddresses& addresses);
  // The same records with TTL 0 (RFC 6762 section 10.1).
  static Message goodbye(const ServiceRecord& record, const InterfaceAddresses& addresses);

 private:
  std::map<std::string, ServiceRecord> records_;  // by folded full name
};

// The resource records of a service: PTR, SRV, TXT, then one A or AAAA per address.
std::vector<ResourceRecord> service_records(const ServiceRecord& record,
                                            const InterfaceAddresses& addresses);

}  // namespace pexil::mdns
