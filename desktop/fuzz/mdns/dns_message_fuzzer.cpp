// Feeds arbitrary bytes to the message parser and checks what it promises: parsing only
// moves forward, and whatever it accepts is written again and parses to the same message.
// Accepted messages then go through the browser and the publisher as received packets do.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "mdns/browser.hpp"
#include "mdns/dns_message.hpp"
#include "mdns/publisher.hpp"

namespace {

using namespace pexil::mdns;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void exercise(const Message& message) {
  static const DnsName type = name_from_text("_pexil._tcp.local.").value();
  static const ServiceRecord record =
      build_service_record("_pexil._tcp.local.", "3f9a0c7b12de", "3f9a0c7b12de.local.", 4100,
                           {{"id", "3f9a0c7b12de"}})
          .value();
  const TimePoint start{};
  Browser browser([] { return std::chrono::milliseconds(0); });
  browser.start(type, start);
  browser.on_response(message, start);
  for (int second = 1; second < 8; ++second) {
    const TimePoint now = start + std::chrono::seconds(second);
    browser.expire(now);
    if (auto query = browser.due_query(now)) {
      check(encode_message(*query).ok());
    }
  }
  Publisher publisher;
  publisher.put(record);
  InterfaceAddresses addresses;
  addresses.v4.push_back(Ipv4Data{{10, 0, 0, 1}});
  if (auto answer = publisher.answer(message, addresses)) {
    check(encode_message(*answer).ok());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::size_t> offsets;
  auto parsed = parse_message_traced(std::span(data, size), offsets);
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    check(offsets[i] > offsets[i - 1]);
  }
  for (std::size_t offset : offsets) {
    check(offset <= size);
  }
  if (!parsed) {
    return 0;
  }
  check(offsets.size() == 1 + parsed->questions.size() + parsed->answers.size() +
                              parsed->authorities.size() + parsed->additionals.size());
  auto written = encode_message(*parsed);
  if (!written) {
    // Only size can stop a parsed message from being written again: decompression may
    // make it longer than the 64 KiB that a DNS message can hold.
    check(written.error().find("65535") != std::string::npos);
    return 0;
  }
  auto reparsed = parse_message(*written);
  check(reparsed.ok());
  check(*reparsed == *parsed);
  auto rewritten = encode_message(*reparsed);
  check(rewritten.ok() && *rewritten == *written);
  exercise(*parsed);
  return 0;
}
