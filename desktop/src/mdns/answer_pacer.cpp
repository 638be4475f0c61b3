/*
 * Remembers, for each link, record name and type, when an answer was last multicast. filter drops
 * answers younger than a second, and sent records the new times.
 */
#include "mdns/answer_pacer.hpp"

#include <algorithm>

namespace pexil::mdns {

std::string AnswerPacer::key(const std::string& link, const ResourceRecord& record) {
  return link + "|" + name_key(record.name) + "#" + std::to_string(record.type);
}

void AnswerPacer::filter(Message& response, const std::string& link, TimePoint now) const {
  std::erase_if(response.answers, [&](const ResourceRecord& record) {
    auto found = last_sent_.find(key(link, record));
    return found != last_sent_.end() && now - found->second < kGap;
  });
}

void AnswerPacer::sent(const Message& response, const std::string& link, TimePoint now) {
  // Entries a second old are pruned on each send, so the map holds only recent answers.
  std::erase_if(last_sent_, [&](const auto& entry) { return now - entry.second >= kGap; });
  for (const auto& record : response.answers) {
    last_sent_[key(link, record)] = now;
  }
}

}  // namespace pexil::mdns
