/*
 * Checks the parts of a published service and joins them into a ServiceRecord, with each name
 * parsed and then written back as text. It also builds and prints IP addresses and looks up TXT
 * properties. Name and key comparisons fold only ASCII letters, so they ignore case.
 */
#include <arpa/inet.h>

#include "mdns/dns_message.hpp"
#include "mdns/responder.hpp"

namespace pexil::mdns {
namespace {

// Only 'A' to 'Z' are lowered; every other byte, including bytes above 0x7F, passes unchanged.
char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) {
      return false;
    }
  }
  return true;
}

// Accepts exactly three labels: a first label of at least two bytes that starts with '_', then
// "_tcp" or "_udp", then "local", the last two in any case. For example "_ipp._TCP.Local." passes,
// while "_ipp._tcp.example." and "_._tcp.local." fail.
Result<DnsName> service_type_name(std::string_view text) {
  auto name = name_from_text(text);
  if (!name) {
    return name;
  }
  const auto& labels = name->labels;
  const bool shaped = labels.size() == 3 && labels[0].size() >= 2 && labels[0][0] == '_' &&
                      (same_key(labels[1], "_tcp") || same_key(labels[1], "_udp")) &&
                      same_key(labels[2], "local");
  if (!shaped) {
    return fail("service type \"" + std::string(text) +
                "\" is not of the form \"_service._tcp.local.\" or \"_service._udp.local.\"");
  }
  return name;
}

}  // namespace

Result<ServiceRecord> build_service_record(std::string_view service_type,
                                           std::string_view instance_name,
                                           std::string_view host_name, std::uint16_t port,
                                           std::vector<TxtProperty> properties) {
  auto type = service_type_name(service_type);
  if (!type) {
    return std::move(type).take_error();
  }
  if (instance_name.empty() || instance_name.size() > kMaxLabelBytes) {
    return fail("instance name of " + std::to_string(instance_name.size()) +
                " bytes cannot be carried in one label (1 to 63 bytes)");
  }
  // The instance becomes the first label of the full name, so "Printer" with "_ipp._tcp.local."
  // gives four labels. The length limit applies to the joined name, not to each part alone.
  DnsName full = *type;
  full.labels.insert(full.labels.begin(), std::string(instance_name));
  if (name_wire_length(full) > kMaxNameBytes) {
    return fail("full name of " + std::to_string(name_wire_length(full)) +
                " bytes on the wire (at most 255)");
  }
  auto host = name_from_text(host_name);
  if (!host) {
    return fail("host name: " + host.error());
  }
  // Only the last label is checked, in any case, so "box.LOCAL." is accepted.
  if (!same_key(host->labels.back(), "local")) {
    return fail("host name \"" + std::string(host_name) + "\" does not end in \".local.\"");
  }
  for (const auto& property : properties) {
    if (property.key.empty()) {
      return fail("TXT property with an empty key");
    }
    if (property.key.find('=') != std::string::npos) {
      return fail("TXT key \"" + property.key + "\" contains \"=\"");
    }
    // The stored string is key, '=' and value. A 4-byte key with a 250-byte value gives 255 and
    // passes, while a 251-byte value gives 256 and fails.
    const std::size_t length = property.key.size() + 1 + property.value.size();
    if (length > kMaxTxtStringBytes) {
      return fail("TXT property \"" + property.key + "\" is " + std::to_string(length) +
                  " bytes with its key and \"=\" (at most 255)");
    }
  }
  ServiceRecord record;
  // Every name is stored as rebuilt from its parsed form, not as the caller's text.
  record.service_type = name_to_text(*type);
  record.instance_name = std::string(instance_name);
  record.full_name = name_to_text(full);
  record.host_name = name_to_text(*host);
  record.port = port;
  record.properties = std::move(properties);
  return record;
}

IpAddress IpAddress::v4(const std::array<std::uint8_t, 4>& bytes) {
  IpAddress address;
  address.family = Family::kV4;
  // Only the first four bytes of `bytes` are written.
  std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  return address;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress address;
  address.family = Family::kV6;
  address.bytes = bytes;
  return address;
}

std::string IpAddress::to_string() const {
  // INET6_ADDRSTRLEN fits the text of either family, and the zero fill keeps the buffer
  // terminated.
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family == Family::kV4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

// Keys match without regard to case. With duplicate keys the first wins, and a missing key gives
// nullopt.
std::optional<std::string> txt_property(const ResolvedService& service, std::string_view key) {
  for (const auto& property : service.properties) {
    if (same_key(property.key, key)) {
      return property.value;
    }
  }
  return std::nullopt;
}

}  // namespace pexil::mdns
