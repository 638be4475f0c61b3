#pragma once
// RFC 6762 section 6.2: a responder multicasts a record on one interface at most once a
// second, so a burst of queries (several browsers starting at once, or one query heard
// through several sockets) does not turn into a burst of identical answers.

#include <chrono>
#include <map>
#include <string>

#include "mdns/dns_message.hpp"
#include "mdns/record_cache.hpp"

namespace pexil::mdns {

class AnswerPacer {
 public:
  static constexpr std::chrono::seconds kGap{1};

  // Takes out of the answers those multicast on this link within the last second.
  void filter(Message& response, const std::string& link, TimePoint now) const;
  // Notes the answers of a response just multicast on this link.
  void sent(const Message& response, const std::string& link, TimePoint now);

 private:
  static std::string key(const std::string& link, const ResourceRecord& record);
  std::map<std::string, TimePoint> last_sent_;
};

}  // namespace pexil::mdns
