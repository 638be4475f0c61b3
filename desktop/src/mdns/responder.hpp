#pragma once
// The multicast DNS responder and browser (RFC 6762, RFC 6763) as the rest of the program
// sees it. One responder serves one node; the socket work runs on the responder's own
// thread, and every operation here may be called from any thread. Tests of code that uses
// a responder link the scripted fake `pexil_mdns_fake` (desktop/tests/mdns), which
// implements `Responder` and hands out channels whose events the test pushes.

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace pexil::mdns {

struct TxtProperty {
  std::string key;
  std::string value;
  bool operator==(const TxtProperty&) const = default;
};

// One service instance to publish, made by `build_service_record`, which checks that DNS
// can carry every part of it (`register_service` checks again). Its addresses are always those of
// the host's interfaces, kept current by the responder as interfaces come and go.
struct ServiceRecord {
  std::string service_type;   // "_pexil._tcp.local."
  std::string instance_name;  // one label, as given
  std::string full_name;      // instance, ".", service type (dots in the instance escaped)
  std::string host_name;      // "3f9a0c7b12de.local."
  std::uint16_t port = 0;
  std::vector<TxtProperty> properties;  // in publishing order
};

// Fails with a text when a label is over 63 bytes, a name over 255 bytes, a TXT string
// ("key=value") over 255 bytes, a key empty or holding "=", or the service type is not
// "_service._tcp|_udp.local.". Nothing is ever cut short.
Result<ServiceRecord> build_service_record(std::string_view service_type,
                                           std::string_view instance_name,
                                           std::string_view host_name, std::uint16_t port,
                                           std::vector<TxtProperty> properties);

struct IpAddress {
  enum class Family : std::uint8_t { kV4, kV6 };
  Family family = Family::kV4;
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4

  static IpAddress v4(const std::array<std::uint8_t, 4>& bytes);
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);
  // Dotted quad or RFC 5952 text.
  std::string to_string() const;
  auto operator<=>(const IpAddress&) const = default;
};

// The whole record of an instance, as resolved by a browse.
struct ResolvedService {
  std::string service_type;
  std::string full_name;
  std::string host_name;
  std::uint16_t port = 0;
  std::vector<IpAddress> addresses;     // a set: sorted, no duplicates
  std::vector<TxtProperty> properties;  // as published
  bool operator==(const ResolvedService&) const = default;
};

// The value of the first property with this key (ASCII case ignored, RFC 6763 section
// 6.4); a key published without "=" reads as the empty text. None when absent.
std::optional<std::string> txt_property(const ResolvedService& service, std::string_view key);

struct SearchStarted {
  std::string service_type;
};
struct ServiceFound {
  std::string service_type;
  std::string full_name;
};
// Sent when an instance's complete record first arrives and whenever what it says changes
// (its address set, port, host or text); a record that only repeats what is known sends none.
struct ServiceResolved {
  ResolvedService service;
  // The host that sent the instance's service (SRV) record: the one that claims it, so
  // that what one host announces can be bounded per host.
  IpAddress source;
};
struct ServiceRemoved {
  std::string service_type;
  std::string full_name;
};
struct SearchStopped {
  std::string service_type;
};
using BrowseEvent =
    std::variant<SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped>;

// The events of one browse, in order. After "search stopped" the channel is closed.
class BrowseChannel {
 public:
  virtual ~BrowseChannel() = default;
  // The next event; fails with "timed out" (kind `timed_out`) when none came within
  // `timeout`, and at once with "browse channel closed" (kind `closed`) once the channel is
  // closed and drained.
  virtual Result<BrowseEvent> wait_next(std::chrono::milliseconds timeout) = 0;
};

// Completes when the responder's thread has carried the operation out.
using Completion = std::future<Result<void>>;

class Responder {
 public:
  virtual ~Responder() = default;

  // Publishes and announces the record. A record of the same full name replaces the
  // published one and is announced again, changed or not.
  virtual Result<void> register_service(const ServiceRecord& record) = 0;
  // Withdraws the record with goodbye packets (TTL 0).
  virtual Completion unregister_service(std::string_view full_name) = 0;
  // Starts a continuous search; the channel first carries "search started". Browsing a type
  // already browsed ends the earlier search.
  virtual Result<std::shared_ptr<BrowseChannel>> browse(std::string_view service_type) = 0;
  // Ends the search: its channel gets "search stopped" and closes.
  virtual Result<void> stop_browse(std::string_view service_type) = 0;
  // Withdraws every record still published, closes every channel and ends the thread.
  virtual Completion shutdown() = 0;
};

// The responder on port 5353 of every interface that is up and carries multicast, keeping
// its timers on `clock`. Fails with a text when its sockets or its thread cannot be made.
// Dropping the last handle shuts it down as `shutdown` does.
Result<std::shared_ptr<Responder>> create_default(std::shared_ptr<Clock> clock = system_clock());

}  // namespace pexil::mdns
