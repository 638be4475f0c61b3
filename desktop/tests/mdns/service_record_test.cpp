// Building a service record: what DNS cannot carry is reported, never cut.

#include <gtest/gtest.h>

#include "mdns/responder.hpp"

namespace pexil::mdns {
namespace {

// Service type used by every case that does not test the type itself.
constexpr const char* kType = "_pexil._tcp.local.";

TEST(ServiceRecordTest, BuildsTheNodeRecord) {
  auto record =
      build_service_record(kType, "3f9a0c7b12de", "3f9a0c7b12de.local.", 40123,
                           {{"id", "3f9a0c7b12de"}, {"nick", "night-owl"}, {"chans", "n_a,n_b"}});
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(record->full_name, "3f9a0c7b12de._pexil._tcp.local.");
  EXPECT_EQ(record->host_name, "3f9a0c7b12de.local.");
  EXPECT_EQ(record->service_type, kType);
  EXPECT_EQ(record->port, 40123);
  ASSERT_EQ(record->properties.size(), 3u);
  // Properties keep the order they were given, so chans, passed third, sits at index 2.
  EXPECT_EQ(record->properties[2].key, "chans");
}

// One parameterised case. The name field becomes the test's suffix, and ok is the expected outcome
// of the build.
struct BuildCase {
  const char* name;
  std::string type;
  std::string instance;
  std::string host;
  std::vector<TxtProperty> properties;
  bool ok;
};

// k63 is the longest label DNS allows, and k64 is one byte over that limit.
const std::string k63(63, 'a');
const std::string k64(64, 'a');

// Each TXT entry is "key=value" behind a single length byte. "k=" plus 253 bytes is 255 and fits,
// while 254 gives 256 and fails. The long host has four 64-byte labels, 256 bytes before "local.".
const BuildCase kCases[] = {
    {"InstanceOf63Bytes", kType, k63, "h.local.", {}, true},
    {"InstanceOf64Bytes", kType, k64, "h.local.", {}, false},
    {"EmptyInstance", kType, "", "h.local.", {}, false},
    {"NonAsciiInstance", kType, "N\xC3\xA4he \xE2\x9C\x93", "h.local.", {}, true},
    {"InstanceWithADot", kType, "a.b", "h.local.", {}, true},
    {"HostLabelOf64Bytes", kType, "i", k64 + ".local.", {}, false},
    {"HostNotUnderLocal", kType, "i", "h.example.", {}, false},
    {"HostNameOver255Bytes",
     kType,
     "i",
     k63 + "." + k63 + "." + k63 + "." + k63 + ".local.",
     {},
     false},
    {"TypeWithoutProtocol", "_pexil.local.", "i", "h.local.", {}, false},
    {"TypeNotUnderLocal", "_pexil._tcp.example.", "i", "h.local.", {}, false},
    {"TxtOf255Bytes", kType, "i", "h.local.", {{"k", std::string(253, 'v')}}, true},
    {"TxtOf256Bytes", kType, "i", "h.local.", {{"k", std::string(254, 'v')}}, false},
    {"EmptyTxtValue", kType, "i", "h.local.", {{"chans", ""}}, true},
    {"EmptyTxtKey", kType, "i", "h.local.", {{"", "v"}}, false},
    {"TxtKeyWithEquals", kType, "i", "h.local.", {{"a=b", "v"}}, false},
};

class BuildServiceRecordTest : public ::testing::TestWithParam<BuildCase> {};

// Port 1 is used throughout, since only the names, type and TXT entries vary between cases.
TEST_P(BuildServiceRecordTest, AcceptsOnlyWhatDnsCanCarry) {
  const auto& c = GetParam();
  auto record = build_service_record(c.type, c.instance, c.host, 1, c.properties);
  EXPECT_EQ(record.ok(), c.ok) << (record.ok() ? "built" : record.error());
  if (!record.ok()) {
    // A refusal must always carry a reason.
    EXPECT_FALSE(record.error().empty());
  }
}

// Uses each case's name field as the generated test name.
INSTANTIATE_TEST_SUITE_P(Cases, BuildServiceRecordTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceRecordTest, TxtPropertyReadsTheFirstMatchIgnoringAsciiCase) {
  ResolvedService service;
  // "Nick" comes before "nick" and matches it ignoring ASCII case, so its value is returned and
  // the later "nick" is never reached.
  service.properties = {{"id", "x"}, {"Nick", "n\xC3\xBC"}, {"flag", ""}, {"nick", "second"}};
  EXPECT_EQ(txt_property(service, "nick"), "n\xC3\xBC");
  EXPECT_EQ(txt_property(service, "flag"), "");
  EXPECT_EQ(txt_property(service, "chans"), std::nullopt);
}

}  // namespace
}  // namespace pexil::mdns
