#pragma once
// The DNS message format as multicast DNS uses it (RFC 1035, RFC 6762 section 18): a parser
// that treats every byte as hostile and an encoder that compresses names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace pexil::mdns {

namespace rr {
inline constexpr std::uint16_t kA = 1;
inline constexpr std::uint16_t kPtr = 12;
inline constexpr std::uint16_t kTxt = 16;
inline constexpr std::uint16_t kAaaa = 28;
inline constexpr std::uint16_t kSrv = 33;
inline constexpr std::uint16_t kNsec = 47;
inline constexpr std::uint16_t kAny = 255;
inline constexpr std::uint16_t kClassIn = 1;
}  // namespace rr

inline constexpr std::size_t kMaxLabelBytes = 63;
// Wire length of a name: every label with its length byte, plus the root's zero byte.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxTxtStringBytes = 255;
// RFC 6762 section 17: a multicast DNS message may fill a 9000-byte jumbo frame.
inline constexpr std::size_t kMaxMessageBytes = 9000;

// A domain name as its labels, root excluded. Labels are raw bytes (UTF-8 is allowed and may
// contain dots); equality is exact, `same_name` is the DNS comparison (ASCII case folded).
struct DnsName {
  std::vector<std::string> labels;
  bool operator==(const DnsName&) const = default;
};

bool same_name(const DnsName& a, const DnsName& b);
// The name in lowercase ASCII, for use as a map key.
std::string name_key(const DnsName& name);
// Presentation form with a trailing dot; dots and backslashes inside a label are escaped.
std::string name_to_text(const DnsName& name);
// Splits at unescaped dots; a trailing dot is optional. Fails on an empty label, a label
// over 63 bytes or a name over 255 bytes on the wire.
Result<DnsName> name_from_text(std::string_view text);
std::size_t name_wire_length(const DnsName& name);

struct Ipv4Data {
  std::array<std::uint8_t, 4> bytes{};
  bool operator==(const Ipv4Data&) const = default;
};
struct Ipv6Data {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Ipv6Data&) const = default;
};
struct PtrData {
  DnsName target;
  bool operator==(const PtrData&) const = default;
};
struct SrvData {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  DnsName target;
  bool operator==(const SrvData&) const = default;
};
struct TxtData {
  std::vector<std::string> strings;
  bool operator==(const TxtData&) const = default;
};
struct NsecData {
  DnsName next;
  std::vector<std::uint8_t> type_bitmaps;
  bool operator==(const NsecData&) const = default;
};
// Any other type, or any record outside class IN: kept as it came.
struct RawData {
  std::vector<std::uint8_t> bytes;
  bool operator==(const RawData&) const = default;
};
using RecordData = std::variant<Ipv4Data, Ipv6Data, PtrData, SrvData, TxtData, NsecData, RawData>;

struct Question {
  DnsName name;
  std::uint16_t type = 0;
  std::uint16_t qclass = rr::kClassIn;  // without the top bit
  bool unicast_response = false;        // the top bit of the class (RFC 6762 section 5.4)
  bool operator==(const Question&) const = default;
};

struct ResourceRecord {
  DnsName name;
  std::uint16_t type = 0;
  std::uint16_t rclass = rr::kClassIn;  // without the top bit
  bool cache_flush = false;             // the top bit of the class (RFC 6762 section 10.2)
  std::uint32_t ttl = 0;
  RecordData data;
  bool operator==(const ResourceRecord&) const = default;
};

inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authorities;
  std::vector<ResourceRecord> additionals;
  bool is_response() const { return (flags & kFlagResponse) != 0; }
  bool operator==(const Message&) const = default;
};

// Parses one message. Anything malformed (a truncated header or record, a compression
// pointer that does not point strictly backwards, a label type other than plain, a name
// over 255 bytes, an rdata length that disagrees with its content) fails the whole message.
// Bytes after the last record are ignored.
Result<Message> parse_message(std::span<const std::uint8_t> bytes);

// As `parse_message`, and appends the offset reached after the header and after every
// question and record, so that callers can check that parsing only ever moved forward.
Result<Message> parse_message_traced(std::span<const std::uint8_t> bytes,
                                     std::vector<std::size_t>& offsets);

// Writes the message with name compression (owner names and the names inside PTR, SRV and
// NSEC data). Fails when a name or TXT string cannot be carried or the message would not
// fit in 65535 bytes.
Result<std::vector<std::uint8_t>> encode_message(const Message& message);

}  // namespace pexil::mdns
