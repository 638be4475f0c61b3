/*
 * Turns published services into DNS resource records and builds the messages that carry them.
 * Publisher keeps one ServiceRecord per case-folded full name. service_records expands a service
 * into PTR, SRV and TXT records, then one address record per interface address. answer,
 * announcement and goodbye all build on that list. answer matches each question against every
 * service's records and leaves out records the query already lists as known. It puts related
 * records into the additional section unless they are already answers.
 */
#include "mdns/publisher.hpp"

#include <algorithm>

namespace pexil::mdns {
namespace {

DnsName must_parse(const std::string& text) {
  // Every name here was checked by `build_service_record`.
  return name_from_text(text).value();
}

const DnsName& services_enumeration_name() {
  static const DnsName name{{"_services", "_dns-sd", "_udp", "local"}};
  return name;
}

// `unique` becomes the cache-flush bit; the class stays IN from ResourceRecord's default.
ResourceRecord make(DnsName name, std::uint16_t type, bool unique, std::uint32_t ttl,
                    RecordData data) {
  ResourceRecord record;
  record.name = std::move(name);
  record.type = type;
  record.cache_flush = unique;
  record.ttl = ttl;
  record.data = std::move(data);
  return record;
}

TxtData txt_data(const ServiceRecord& record) {
  TxtData data;
  for (const auto& property : record.properties) {
    // Each property becomes one key=value string. The 255-byte limit on a TXT string is enforced
    // only when the message is encoded.
    data.strings.push_back(property.key + "=" + property.value);
  }
  // RFC 6763 section 6.1: a TXT record with no properties holds one empty string.
  if (data.strings.empty()) {
    data.strings.emplace_back();
  }
  return data;
}

std::vector<ResourceRecord> address_records(const DnsName& host,
                                            const InterfaceAddresses& addresses) {
  std::vector<ResourceRecord> records;
  for (const auto& v4 : addresses.v4) {
    // Address records set cache-flush and carry the host TTL.
    records.push_back(make(host, rr::kA, true, kHostRecordTtl, v4));
  }
  for (const auto& v6 : addresses.v6) {
    records.push_back(make(host, rr::kAaaa, true, kHostRecordTtl, v6));
  }
  return records;
}

// A question matches on class IN or ANY, on the exact type or ANY, and on the name with ASCII case
// folded. The unicast-response bit is kept outside qclass, so it does not affect the match.
bool asks(const Question& question, const DnsName& name, std::uint16_t type) {
  return (question.qclass == rr::kClassIn || question.qclass == rr::kAny) &&
         (question.type == type || question.type == rr::kAny) && same_name(question.name, name);
}

bool same_record(const ResourceRecord& a, const ResourceRecord& b) {
  // TTL and cache-flush are ignored, so a record and the asker's known-answer copy of it compare
  // equal.
  return a.type == b.type && same_name(a.name, b.name) && a.data == b.data;
}

// RFC 6762 section 7.1: leave out an answer the asker already holds with at least half of
// its lifetime left.
bool known(const Message& query, const ResourceRecord& record) {
  return std::any_of(query.answers.begin(), query.answers.end(), [&](const ResourceRecord& k) {
    // Example: our TTL 4500 gives a threshold of 4500 / 2 = 2250. A known answer with TTL 2250
    // suppresses the record; one with 2249 does not.
    return same_record(k, record) && k.ttl >= record.ttl / 2;
  });
}

void add_unique(std::vector<ResourceRecord>& list, const ResourceRecord& record) {
  const bool present = std::any_of(list.begin(), list.end(),
                                   [&](const ResourceRecord& r) { return same_record(r, record); });
  if (!present) {
    list.push_back(record);
  }
}

}  // namespace

std::vector<ResourceRecord> service_records(const ServiceRecord& record,
                                            const InterfaceAddresses& addresses) {
  const DnsName type = must_parse(record.service_type);
  const DnsName full = must_parse(record.full_name);
  const DnsName host = must_parse(record.host_name);
  std::vector<ResourceRecord> records;
  // The PTR goes out without cache-flush, as a shared record; SRV and TXT are marked unique. SRV
  // priority and weight are 0.
  records.push_back(make(type, rr::kPtr, false, kOtherRecordTtl, PtrData{full}));
  records.push_back(make(full, rr::kSrv, true, kHostRecordTtl, SrvData{0, 0, record.port, host}));
  records.push_back(make(full, rr::kTxt, true, kOtherRecordTtl, txt_data(record)));
  for (auto& address : address_records(host, addresses)) {
    records.push_back(std::move(address));
  }
  return records;
}

void Publisher::put(const ServiceRecord& record) {
  // The key is the folded full name, so names differing only in ASCII case replace each other.
  records_[name_key(must_parse(record.full_name))] = record;
}

std::optional<ServiceRecord> Publisher::remove(std::string_view full_name) {
  // A name that does not parse cannot have been stored, since put parsed it, so it is reported as
  // absent.
  auto name = name_from_text(full_name);
  if (!name) {
    return std::nullopt;
  }
  auto found = records_.find(name_key(*name));
  if (found == records_.end()) {
    return std::nullopt;
  }
  ServiceRecord record = std::move(found->second);
  records_.erase(found);
  return record;
}

std::vector<ServiceRecord> Publisher::all() const {
  std::vector<ServiceRecord> list;
  // Returned in the map's order, that of the folded full names.
  for (const auto& [key, record] : records_) {
    list.push_back(record);
  }
  return list;
}

std::optional<Message> Publisher::answer(const Message& query,
                                         const InterfaceAddresses& addresses) const {
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> extra;
  // Known answers are dropped, and add_unique keeps a record asked for by several questions to one
  // copy.
  auto give = [&](const ResourceRecord& record) {
    if (!known(query, record)) {
      add_unique(answers, record);
    }
  };
  for (const auto& question : query.questions) {
    for (const auto& [key, record] : records_) {
      // Records are rebuilt for every question and service. Their fixed order lets indices stand
      // for types: 0 is the PTR, 1 the SRV, 2 the TXT, and 3 onward the address records.
      const auto records = service_records(record, addresses);
      const DnsName& type = records[0].name;
      const DnsName& full = records[1].name;
      const DnsName host = must_parse(record.host_name);
      // With several services of one type, this PTR is produced once per service, and add_unique
      // keeps a single copy.
      if (asks(question, services_enumeration_name(), rr::kPtr)) {
        give(make(services_enumeration_name(), rr::kPtr, false, kOtherRecordTtl, PtrData{type}));
      }
      // A PTR question brings the SRV, TXT and address records of the instance into the extras.
      if (asks(question, type, rr::kPtr)) {
        give(records[0]);
        for (std::size_t i = 1; i < records.size(); ++i) {
          add_unique(extra, records[i]);
        }
      }
      if (asks(question, full, rr::kSrv)) {
        give(records[1]);
        // An SRV question brings only the address records of its host into the extras.
        for (std::size_t i = 3; i < records.size(); ++i) {
          add_unique(extra, records[i]);
        }
      }
      if (asks(question, full, rr::kTxt)) {
        give(records[2]);
      }
      for (std::size_t i = 3; i < records.size(); ++i) {
        if (asks(question, host, records[i].type)) {
          give(records[i]);
        }
      }
    }
  }
  // No answers means no response, even when extras were collected.
  if (answers.empty()) {
    return std::nullopt;
  }
  Message response;
  // The id stays 0 from Message's default.
  response.flags = kFlagResponse | kFlagAuthoritative;
  response.answers = std::move(answers);
  for (const auto& record : extra) {
    const bool in_answers =
        std::any_of(response.answers.begin(), response.answers.end(),
                    [&](const ResourceRecord& r) { return same_record(r, record); });
    // Extras already among the answers, or already known to the asker, are left out.
    if (!in_answers && !known(query, record)) {
      response.additionals.push_back(record);
    }
  }
  return response;
}

Message Publisher::announcement(const ServiceRecord& record, const InterfaceAddresses& addresses) {
  Message message;
  message.flags = kFlagResponse | kFlagAuthoritative;
  message.answers = service_records(record, addresses);
  return message;
}

Message Publisher::goodbye(const ServiceRecord& record, const InterfaceAddresses& addresses) {
  // Every record, the shared PTR and the address records included, is sent again with TTL 0.
  Message message = announcement(record, addresses);
  for (auto& answer : message.answers) {
    answer.ttl = 0;
  }
  return message;
}

}  // namespace pexil::mdns
