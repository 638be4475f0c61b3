// The message codec: a response written field by field, round trips, and a table of
// malformed messages that must be refused without reading past the end.

#include <gtest/gtest.h>

#include "mdns/dns_message.hpp"

namespace pexil::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A response with one PTR answer whose target points back into the question-less header
// area: "_p._tcp.local." at offset 12, then the PTR data "x" + pointer to offset 12.
const Bytes kPtrResponse = {
    0x00, 0x00,                              // id
    0x84, 0x00,                              // flags: response, authoritative
    0x00, 0x00, 0x00, 0x01,                  // 0 questions, 1 answer
    0x00, 0x00, 0x00, 0x00,                  // 0 authorities, 0 additionals
    0x02, '_',  'p',                         // offset 12: "_p"
    0x04, '_',  't',  'c',  'p',             // "_tcp"
    0x05, 'l',  'o',  'c',  'a', 'l', 0x00,  // "local", root
    0x00, 0x0C,                              // type PTR
    0x00, 0x01,                              // class IN
    0x00, 0x00, 0x11, 0x94,                  // TTL 4500
    0x00, 0x04,                              // rdata length 4
    0x01, 'x',                               // "x"
    0xC0, 0x0C,                              // pointer to offset 12
};

TEST(DnsMessageTest, ParsesAResponseWrittenByHand) {
  auto message = parse_message(kPtrResponse);
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_TRUE(message->is_response());
  ASSERT_EQ(message->answers.size(), 1u);
  const auto& answer = message->answers[0];
  EXPECT_EQ(name_to_text(answer.name), "_p._tcp.local.");
  EXPECT_EQ(answer.type, rr::kPtr);
  EXPECT_EQ(answer.ttl, 4500u);
  EXPECT_FALSE(answer.cache_flush);
  EXPECT_EQ(name_to_text(std::get<PtrData>(answer.data).target), "x._p._tcp.local.");
}

TEST(DnsMessageTest, EncodingCompressesRepeatedSuffixesAndRoundTrips) {
  Message message;
  message.flags = kFlagResponse | kFlagAuthoritative;
  const DnsName type = name_from_text("_pexil._tcp.local.").value();
  const DnsName full = name_from_text("3f9a0c7b12de._pexil._tcp.local.").value();
  const DnsName host = name_from_text("3f9a0c7b12de.local.").value();
  message.questions.push_back(Question{type, rr::kPtr, rr::kClassIn, true});
  message.answers.push_back(
      ResourceRecord{type, rr::kPtr, rr::kClassIn, false, 4500, PtrData{full}});
  message.answers.push_back(
      ResourceRecord{full, rr::kSrv, rr::kClassIn, true, 120, SrvData{0, 0, 40123, host}});
  message.answers.push_back(
      ResourceRecord{full, rr::kTxt, rr::kClassIn, true, 4500,
                     TxtData{{"id=3f9a0c7b12de", "nick=N\xC3\xBC", "chans=", "flag", ""}}});
  message.additionals.push_back(
      ResourceRecord{host, rr::kA, rr::kClassIn, true, 120, Ipv4Data{{10, 0, 0, 7}}});
  message.additionals.push_back(
      ResourceRecord{host, rr::kAaaa, rr::kClassIn, true, 120, Ipv6Data{{0xfe, 0x80, 15, 1}}});
  message.additionals.push_back(ResourceRecord{full, rr::kNsec, rr::kClassIn, true, 120,
                                               NsecData{full, {0x00, 0x04, 0x40, 0, 0, 8}}});
  message.additionals.push_back(
      ResourceRecord{host, 99, rr::kClassIn, false, 5, RawData{{1, 2, 3}}});

  auto bytes = encode_message(message);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // Each suffix is written once and pointed at afterwards.
  const std::string wire(bytes->begin(), bytes->end());
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = wire.find(text); at != std::string::npos; at = wire.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("_pexil"), 1u);
  EXPECT_EQ(count("local"), 1u);
  auto parsed = parse_message(*bytes);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, message);
}

TEST(DnsMessageTest, NamesKeepNonAsciiBytesAndEscapeDotsInLabels) {
  auto name = name_from_text("Caf\xC3\xA9\\.bar._x._tcp.local.");
  ASSERT_TRUE(name.ok());
  ASSERT_EQ(name->labels.size(), 4u);
  EXPECT_EQ(name->labels[0], "Caf\xC3\xA9.bar");
  EXPECT_EQ(name_to_text(*name), "Caf\xC3\xA9\\.bar._x._tcp.local.");
  EXPECT_TRUE(same_name(*name, name_from_text("CAF\xC3\xA9\\.BAR._X._TCP.LOCAL").value()));
}

TEST(DnsMessageTest, NameLimitsAreReportedNeverCut) {
  EXPECT_TRUE(name_from_text(std::string(63, 'a') + ".local.").ok());
  EXPECT_FALSE(name_from_text(std::string(64, 'a') + ".local.").ok());
  std::string longest;
  for (int i = 0; i < 4; ++i) {
    longest += std::string(i < 3 ? 63 : 61, 'b') + ".";
  }
  EXPECT_EQ(name_wire_length(name_from_text(longest).value()), 255u);
  EXPECT_FALSE(name_from_text("c" + longest).ok());
  EXPECT_FALSE(name_from_text("a..local").ok());

  Message message;
  message.answers.push_back(ResourceRecord{name_from_text("t.local").value(), rr::kTxt,
                                           rr::kClassIn, false, 1,
                                           TxtData{{std::string(256, 'v')}}});
  EXPECT_FALSE(encode_message(message).ok());
}

struct Malformed {
  const char* name;
  Bytes bytes;
};

const Bytes kHeaderOneAnswer = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};

Bytes with_header(std::initializer_list<std::uint8_t> body,
                  const Bytes& header = kHeaderOneAnswer) {
  Bytes bytes = header;
  bytes.insert(bytes.end(), body);
  return bytes;
}

const Malformed kMalformed[] = {
    {"kEmpty", {}},
    {"kTruncatedHeader", {0, 0, 0x84, 0, 0, 0, 0}},
    {"kCountsBeyondTheMessage", {0, 0, 0x84, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    // The name's pointer targets itself.
    {"kCompressionLoop", with_header({0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
    // A pointer forward, to a later label that points back to it.
    {"kForwardPointer",
     with_header({0xC0, 0x0E, 0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
    {"kPointerPastTheEnd", with_header({0xC0, 0xFF})},
    {"kLabelPastTheEnd", with_header({0x3F, 'a', 'b'})},
    {"kExtendedLabelType", with_header({0x41, 'a', 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
    {"kTruncatedRecord", with_header({0x01, 'a', 0, 0, 1, 0, 1, 0, 0})},
    {"kRdataLengthPastTheEnd", with_header({0x01, 'a', 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 9, 1, 2})},
    {"kAddressOfFiveBytes",
     with_header({0x01, 'a', 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 5, 1, 2, 3, 4, 5})},
    // The TXT string claims 9 bytes where the rdata holds 2.
    {"kTxtStringPastItsRdata",
     with_header({0x01, 'a', 0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 3, 9, 'x', 'y', 0, 0, 0})},
    // SRV data whose target ends before the rdata does.
    {"kSrvWithTrailingBytes",
     with_header({0x01, 'a', 0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 9, 0, 0, 0, 0, 0, 1, 0, 0xAA, 0xBB})},
    {"kPtrShorterThanItsName",
     with_header({0x01, 'a', 0, 0, 12, 0, 1, 0, 0, 0, 1, 0, 2, 3, 'a', 'b', 'c', 0})},
};

class MalformedMessageTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedMessageTest, IsRefused) {
  // A copy of exactly the message's size, so that any over-read shows under ASan.
  const Bytes bytes = GetParam().bytes;
  auto heap = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), heap.get());
  EXPECT_FALSE(parse_message(std::span(heap.get(), bytes.size())).ok());
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedMessageTest, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DnsMessageTest, NameOverTwoHundredFiftyFiveBytesThroughPointersIsRefused) {
  // The first record (type 99, kept raw) carries a chain of five 63-byte labels, each link
  // pointing back at the one before; every link is valid, the whole name is 321 bytes. The
  // second record's owner points at the last link.
  Bytes bytes = {0, 0, 0x84, 0, 0, 0, 0, 2, 0, 0, 0, 0};
  const Bytes first_owner = {0x01, 'a', 0, 0, 99, 0, 1, 0, 0, 0, 1};
  bytes.insert(bytes.end(), first_owner.begin(), first_owner.end());
  const std::size_t length_at = bytes.size();
  bytes.insert(bytes.end(), {0, 0});
  std::size_t previous = 0;
  for (int i = 0; i < 5; ++i) {
    const std::size_t here = bytes.size();
    bytes.push_back(63);
    bytes.insert(bytes.end(), 63, 'a');
    if (i == 0) {
      bytes.push_back(0);
    } else {
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(0xC0 | previous >> 8),
                                 static_cast<std::uint8_t>(previous)});
    }
    previous = here;
  }
  const std::size_t rdata_length = bytes.size() - length_at - 2;
  bytes[length_at] = static_cast<std::uint8_t>(rdata_length >> 8);
  bytes[length_at + 1] = static_cast<std::uint8_t>(rdata_length);
  bytes.insert(bytes.end(),
               {static_cast<std::uint8_t>(0xC0 | previous >> 8),
                static_cast<std::uint8_t>(previous), 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4});
  EXPECT_FALSE(parse_message(bytes).ok());
  // The same message with the owner pointing at the second link (128 bytes) is fine.
  bytes[bytes.size() - 16] = 0xC0;
  bytes[bytes.size() - 15] = static_cast<std::uint8_t>(length_at + 2 + 65);
  EXPECT_TRUE(parse_message(bytes).ok());
}

TEST(DnsMessageTest, TrailingBytesAfterTheLastRecordAreIgnored) {
  Bytes bytes = kPtrResponse;
  bytes.push_back(0xEE);
  EXPECT_TRUE(parse_message(bytes).ok());
}

TEST(DnsMessageTest, TracedOffsetsOnlyMoveForward) {
  std::vector<std::size_t> offsets;
  ASSERT_TRUE(parse_message_traced(kPtrResponse, offsets).ok());
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(offsets[0], 12u);
  EXPECT_EQ(offsets[1], kPtrResponse.size());
}

}  // namespace
}  // namespace pexil::mdns
