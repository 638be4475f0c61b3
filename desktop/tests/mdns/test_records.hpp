#pragma once
// Records as the tests write them: the service type, one node's names, and a resource
// record built from its parts.

#include <cstdint>
#include <string>

#include "mdns/dns_message.hpp"

namespace pexil::mdns::testing {

inline const DnsName kType = name_from_text("_pexil._tcp.local.").value();
inline const DnsName kFull = name_from_text("3f9a0c7b12de._pexil._tcp.local.").value();
inline const DnsName kHost = name_from_text("3f9a0c7b12de.local.").value();

inline ResourceRecord record(const DnsName& name, std::uint16_t type, std::uint32_t ttl,
                             RecordData data, bool flush = false) {
  return ResourceRecord{name, type, rr::kClassIn, flush, ttl, std::move(data)};
}

inline ResourceRecord record(const std::string& name, std::uint16_t type, std::uint32_t ttl,
                             RecordData data) {
  return record(name_from_text(name).value(), type, ttl, std::move(data));
}

}  // namespace pexil::mdns::testing
