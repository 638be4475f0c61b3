#pragma once
// How long records live (RFC 6762 section 10): the lifetimes this responder gives its own
// records, which are also the longest a received record is kept, so that a sender cannot
// make a record outlive what the protocol asks of a well-behaved one.

#include <cstdint>

#include "mdns/dns_message.hpp"

namespace pexil::mdns {

// Records that name a host (its addresses, and the SRV record pointing at it) live 120 s,
// the others (PTR, TXT) 75 minutes.
inline constexpr std::uint32_t kHostRecordTtl = 120;
inline constexpr std::uint32_t kOtherRecordTtl = 4500;

constexpr std::uint32_t longest_ttl(std::uint16_t type) {
  switch (type) {
    case rr::kA:
    case rr::kAaaa:
    case rr::kSrv:
      return kHostRecordTtl;
    default:
      return kOtherRecordTtl;
  }
}

}  // namespace pexil::mdns
