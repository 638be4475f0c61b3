/*
 * Converts DNS messages between wire bytes and the Message structure, and converts names between
 * text and label lists. Parsing goes through Reader, which checks every read against the bytes
 * left and follows compression pointers only backwards; parse_record and parse_data then decode
 * each record, typing the data of class IN by record type and keeping anything else as raw bytes.
 * Encoding goes through Writer, which keeps a map of every name suffix written so far in the one
 * message and points back at it; write_record reserves the data length field and patches it once
 * the data is written. Names compare and key with ASCII-only case folding.
 */
#include "mdns/dns_message.hpp"

#include <map>

namespace pexil::mdns {
namespace {

// Only A to Z are folded, so bytes outside ASCII must match exactly when names are compared or
// keyed.
char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = fold(c);
  }
  return out;
}

// Each primitive read returns false without consuming anything when too few bytes remain, so
// callers chain reads with || and stop at the first failure.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return bytes_.size() - offset_; }

  bool u8(std::uint8_t& out) {
    if (remaining() < 1) {
      return false;
    }
    out = bytes_[offset_++];
    return true;
  }
  bool u16(std::uint16_t& out) {
    if (remaining() < 2) {
      return false;
    }
    // Big-endian network order: the bytes 0x12 0x34 give 0x1234.
    out = static_cast<std::uint16_t>(bytes_[offset_] << 8 | bytes_[offset_ + 1]);
    offset_ += 2;
    return true;
  }
  bool u32(std::uint32_t& out) {
    std::uint16_t high = 0;
    std::uint16_t low = 0;
    if (!u16(high) || !u16(low)) {
      return false;
    }
    out = static_cast<std::uint32_t>(high) << 16 | low;
    return true;
  }
  bool raw(std::size_t count, std::vector<std::uint8_t>& out) {
    if (remaining() < count) {
      return false;
    }
    out.assign(bytes_.begin() + offset_, bytes_.begin() + offset_ + count);
    offset_ += count;
    return true;
  }
  template <std::size_t N>
  bool fixed(std::array<std::uint8_t, N>& out) {
    if (remaining() < N) {
      return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
      out[i] = bytes_[offset_ + i];
    }
    offset_ += N;
    return true;
  }

  // Reads a possibly compressed name at the current offset and moves past its in-place
  // part. Every pointer must point strictly before the label sequence that holds it, so a
  // chain of pointers always moves backwards and cannot loop.
  bool name(DnsName& out) {
    out.labels.clear();
    // Starts at 1 for the closing zero byte and counts the labels gathered across every jump, so a
    // name pieced together from pointers is still held to kMaxNameBytes.
    std::size_t wire_length = 1;
    std::size_t at = offset_;
    std::size_t sequence_start = offset_;
    bool jumped = false;
    while (true) {
      if (at >= bytes_.size()) {
        return false;
      }
      const std::uint8_t length = bytes_[at];
      // The top bits 11 mark a pointer to a 14-bit offset from the start of the message; the bytes
      // 0xC0 0x0C give target 12, the first byte after the header.
      if ((length & 0xC0) == 0xC0) {
        if (at + 1 >= bytes_.size()) {
          return false;
        }
        const std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | bytes_[at + 1];
        // A name starting at offset 30 whose pointer sits at 40 may point to 12, but not to 30 or
        // 35; each jump lowers sequence_start, so the walk must end.
        if (target >= sequence_start) {
          return false;
        }
        // Only the first pointer decides where reading resumes, two bytes past it; later jumps
        // happen inside earlier copies of the data.
        if (!jumped) {
          offset_ = at + 2;
          jumped = true;
        }
        at = target;
        sequence_start = target;
        continue;
      }
      if ((length & 0xC0) != 0) {
        return false;  // the extended label types of RFC 6891 and RFC 2673 are not used here
      }
      // The zero byte ends the name; without a jump, reading resumes just past it.
      if (length == 0) {
        if (!jumped) {
          offset_ = at + 1;
        }
        return true;
      }
      if (at + 1 + length > bytes_.size()) {
        return false;
      }
      wire_length += 1 + length;
      if (wire_length > kMaxNameBytes) {
        return false;
      }
      out.labels.emplace_back(reinterpret_cast<const char*>(bytes_.data() + at + 1), length);
      at += 1 + length;
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

bool parse_data(Reader& reader, std::uint16_t type, std::uint16_t rclass, std::size_t length,
                RecordData& out) {
  // The data's own end, against which PTR, SRV, TXT and NSEC check where their parse stops, so
  // data that ends short or runs past its length fails the record.
  const std::size_t end = reader.offset() + length;
  if (length > reader.remaining()) {
    return false;
  }
  // Data of any class but IN is kept as raw bytes; the length was already checked against what
  // remains, so this read cannot fail.
  if (rclass != rr::kClassIn) {
    RawData raw;
    reader.raw(length, raw.bytes);
    out = std::move(raw);
    return true;
  }
  switch (type) {
    case rr::kA: {
      Ipv4Data data;
      if (length != 4 || !reader.fixed(data.bytes)) {
        return false;
      }
      out = data;
      return true;
    }
    case rr::kAaaa: {
      Ipv6Data data;
      if (length != 16 || !reader.fixed(data.bytes)) {
        return false;
      }
      out = data;
      return true;
    }
    case rr::kPtr: {
      PtrData data;
      // The target may be compressed, and the offset after it must land exactly on the data's end.
      if (!reader.name(data.target) || reader.offset() != end) {
        return false;
      }
      out = std::move(data);
      return true;
    }
    case rr::kSrv: {
      SrvData data;
      if (!reader.u16(data.priority) || !reader.u16(data.weight) || !reader.u16(data.port) ||
          !reader.name(data.target) || reader.offset() != end) {
        return false;
      }
      out = std::move(data);
      return true;
    }
    case rr::kTxt: {
      TxtData data;
      // A sequence of length-prefixed strings up to the data's end; data of length 0 gives no
      // strings, and a string whose length byte reaches past the end fails the record.
      while (reader.offset() < end) {
        std::uint8_t string_length = 0;
        std::vector<std::uint8_t> bytes;
        if (!reader.u8(string_length) || reader.offset() + string_length > end ||
            !reader.raw(string_length, bytes)) {
          return false;
        }
        data.strings.emplace_back(bytes.begin(), bytes.end());
      }
      out = std::move(data);
      return true;
    }
    case rr::kNsec: {
      NsecData data;
      // The offset is checked against the end before the subtraction, so the bitmap length cannot
      // wrap around.
      if (!reader.name(data.next) || reader.offset() > end ||
          !reader.raw(end - reader.offset(), data.type_bitmaps)) {
        return false;
      }
      out = std::move(data);
      return true;
    }
    default: {
      RawData raw;
      reader.raw(length, raw.bytes);
      out = std::move(raw);
      return true;
    }
  }
}

bool parse_record(Reader& reader, ResourceRecord& out) {
  std::uint16_t rclass = 0;
  std::uint16_t length = 0;
  if (!reader.name(out.name) || !reader.u16(out.type) || !reader.u16(rclass) ||
      !reader.u32(out.ttl) || !reader.u16(length)) {
    return false;
  }
  // The top bit of the class is the cache-flush bit, the other 15 bits the class: 0x8001 gives
  // cache_flush true and class 1.
  out.cache_flush = (rclass & 0x8000) != 0;
  out.rclass = rclass & 0x7FFF;
  return parse_data(reader, out.type, out.rclass, length, out.data);
}

// Builds one message; suffixes_ maps each label sequence already written in full to its offset,
// for name compression.
class Writer {
 public:
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(value));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
  }
  void append(const void* data, std::size_t length) {
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + length);
  }
  // Overwrites two bytes already written, such as a length field reserved earlier.
  void patch_u16(std::size_t at, std::uint16_t value) {
    bytes_[at] = static_cast<std::uint8_t>(value >> 8);
    bytes_[at + 1] = static_cast<std::uint8_t>(value);
  }

  // Writes the name, pointing at an earlier copy of its longest suffix already written.
  // Suffixes are matched byte for byte so that a parse of the output gives the same labels.
  Result<void> name(const DnsName& name) {
    // Both checks come before any byte is written, so a refused name adds nothing of its own.
    if (name_wire_length(name) > kMaxNameBytes) {
      return fail("name longer than 255 bytes: " + name_to_text(name));
    }
    for (const auto& label : name.labels) {
      if (label.empty() || label.size() > kMaxLabelBytes) {
        return fail("label of " + std::to_string(label.size()) +
                    " bytes cannot be carried in a name (1 to 63 bytes)");
      }
    }
    // After "a.local." is written at 12, writing "b.local." stores its own suffix, writes the
    // label b, then finds "local" at 14 and writes pointer 0xC00E.
    for (std::size_t i = 0; i < name.labels.size(); ++i) {
      const std::string suffix = suffix_key(name, i);
      if (auto found = suffixes_.find(suffix); found != suffixes_.end()) {
        u16(static_cast<std::uint16_t>(0xC000 | found->second));
        return {};
      }
      // Only offsets that fit the 14-bit pointer field, up to 0x3FFF, are remembered; suffixes
      // written later are written in full each time.
      if (size() <= 0x3FFF) {
        suffixes_.emplace(suffix, size());
      }
      u8(static_cast<std::uint8_t>(name.labels[i].size()));
      append(name.labels[i].data(), name.labels[i].size());
    }
    u8(0);
    return {};
  }

 private:
  // Prefixing each label with its length keeps labels apart: "ab" then "c" and "a" then "bc" give
  // different keys.
  static std::string suffix_key(const DnsName& name, std::size_t from) {
    std::string key;
    for (std::size_t i = from; i < name.labels.size(); ++i) {
      key.push_back(static_cast<char>(name.labels[i].size()));
      key += name.labels[i];
    }
    return key;
  }

  std::vector<std::uint8_t> bytes_;
  std::map<std::string, std::size_t> suffixes_;
};

// Names inside PTR, SRV and NSEC data go through the same Writer, so they compress against names
// anywhere earlier in the message.
Result<void> write_data(Writer& writer, const RecordData& data) {
  struct Visitor {
    Writer& writer;
    Result<void> operator()(const Ipv4Data& d) {
      writer.append(d.bytes.data(), d.bytes.size());
      return {};
    }
    Result<void> operator()(const Ipv6Data& d) {
      writer.append(d.bytes.data(), d.bytes.size());
      return {};
    }
    Result<void> operator()(const PtrData& d) { return writer.name(d.target); }
    Result<void> operator()(const SrvData& d) {
      writer.u16(d.priority);
      writer.u16(d.weight);
      writer.u16(d.port);
      return writer.name(d.target);
    }
    Result<void> operator()(const TxtData& d) {
      for (const auto& text : d.strings) {
        if (text.size() > kMaxTxtStringBytes) {
          return fail("TXT string of " + std::to_string(text.size()) +
                      " bytes cannot be carried (at most 255)");
        }
        writer.u8(static_cast<std::uint8_t>(text.size()));
        writer.append(text.data(), text.size());
      }
      return {};
    }
    Result<void> operator()(const NsecData& d) {
      auto written = writer.name(d.next);
      if (!written) {
        return written;
      }
      writer.append(d.type_bitmaps.data(), d.type_bitmaps.size());
      return {};
    }
    Result<void> operator()(const RawData& d) {
      writer.append(d.bytes.data(), d.bytes.size());
      return {};
    }
  };
  return std::visit(Visitor{writer}, data);
}

Result<void> write_record(Writer& writer, const ResourceRecord& record) {
  if (auto written = writer.name(record.name); !written) {
    return written;
  }
  writer.u16(record.type);
  // The inverse of parsing: the cache-flush flag goes into the top bit of the class field.
  writer.u16(
      static_cast<std::uint16_t>((record.rclass & 0x7FFF) | (record.cache_flush ? 0x8000 : 0)));
  writer.u32(record.ttl);
  // Compressed names make the data length unknown until written, so two zero bytes hold its place
  // and are patched below.
  const std::size_t length_at = writer.size();
  writer.u16(0);
  if (auto written = write_data(writer, record.data); !written) {
    return written;
  }
  const std::size_t length = writer.size() - length_at - 2;
  if (length > 0xFFFF) {
    return fail("record data longer than 65535 bytes");
  }
  writer.patch_u16(length_at, static_cast<std::uint16_t>(length));
  return {};
}

}  // namespace

// Label boundaries must agree; "Foo.local" matches "foo.LOCAL", but one label "a.b" never matches
// the labels "a" and "b".
bool same_name(const DnsName& a, const DnsName& b) {
  if (a.labels.size() != b.labels.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    const auto& x = a.labels[i];
    const auto& y = b.labels[i];
    if (x.size() != y.size()) {
      return false;
    }
    for (std::size_t j = 0; j < x.size(); ++j) {
      if (fold(x[j]) != fold(y[j])) {
        return false;
      }
    }
  }
  return true;
}

// The escaping of name_to_text keeps keys distinct: one label "a.b" gives "a\.b." while the labels
// "a" and "b" give "a.b.".
std::string name_key(const DnsName& name) {
  return folded(name_to_text(name));
}

// Every label ends with a dot, and a name with no labels gives ".".
std::string name_to_text(const DnsName& name) {
  std::string text;
  for (const auto& label : name.labels) {
    for (char c : label) {
      if (c == '.' || c == '\\') {
        text.push_back('\\');
      }
      text.push_back(c);
    }
    text.push_back('.');
  }
  if (text.empty()) {
    text = ".";
  }
  return text;
}

// One length byte plus the bytes of each label, plus the closing zero: "a.local" takes 1 + 2 + 6 =
// 9 bytes.
std::size_t name_wire_length(const DnsName& name) {
  std::size_t length = 1;
  for (const auto& label : name.labels) {
    length += 1 + label.size();
  }
  return length;
}

// A backslash takes the next character as is, and a final dot is optional; "." fails as an empty
// label and "" as an empty name, so any name returned has at least one label.
Result<DnsName> name_from_text(std::string_view text) {
  DnsName name;
  std::string label;
  bool escaped = false;
  bool pending = false;
  for (char c : text) {
    if (escaped) {
      label.push_back(c);
      escaped = false;
      // Set here as well, so a label made only of escaped characters, such as "\.", is still kept
      // at the end.
      pending = true;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      if (label.empty()) {
        return fail("empty label in name \"" + std::string(text) + "\"");
      }
      name.labels.push_back(std::move(label));
      label.clear();
      pending = false;
    } else {
      label.push_back(c);
      pending = true;
    }
  }
  if (escaped) {
    return fail("name \"" + std::string(text) + "\" ends in a lone backslash");
  }
  if (pending) {
    name.labels.push_back(std::move(label));
  }
  if (name.labels.empty()) {
    return fail("empty name");
  }
  for (const auto& part : name.labels) {
    if (part.size() > kMaxLabelBytes) {
      return fail("label of " + std::to_string(part.size()) + " bytes in name \"" +
                  std::string(text) + "\" (at most 63)");
    }
  }
  if (name_wire_length(name) > kMaxNameBytes) {
    return fail("name \"" + std::string(text) + "\" is " + std::to_string(name_wire_length(name)) +
                " bytes on the wire (at most 255)");
  }
  return name;
}

// Offsets gets the position after the header, then the position after each question and each
// record in order.
Result<Message> parse_message_traced(std::span<const std::uint8_t> bytes,
                                     std::vector<std::size_t>& offsets) {
  Reader reader(bytes);
  Message message;
  std::uint16_t counts[4] = {};
  if (!reader.u16(message.id) || !reader.u16(message.flags)) {
    return fail("truncated header");
  }
  for (auto& count : counts) {
    if (!reader.u16(count)) {
      return fail("truncated header");
    }
  }
  offsets.push_back(reader.offset());
  // Every question needs at least 5 bytes and every record 11, so counts beyond what the
  // message could hold are refused before anything is reserved for them.
  const std::size_t least =
      std::size_t{counts[0]} * 5 + (std::size_t{counts[1]} + counts[2] + counts[3]) * 11;
  if (least > reader.remaining()) {
    return fail("section counts exceed the message");
  }
  message.questions.reserve(counts[0]);
  for (std::uint16_t i = 0; i < counts[0]; ++i) {
    Question question;
    std::uint16_t qclass = 0;
    if (!reader.name(question.name) || !reader.u16(question.type) || !reader.u16(qclass)) {
      return fail("malformed question");
    }
    // The top bit of the question class asks for a unicast response; the other 15 bits are the
    // class.
    question.unicast_response = (qclass & 0x8000) != 0;
    question.qclass = qclass & 0x7FFF;
    message.questions.push_back(std::move(question));
    offsets.push_back(reader.offset());
  }
  std::vector<ResourceRecord>* sections[3] = {&message.answers, &message.authorities,
                                              &message.additionals};
  // The three record sections take counts[1] to counts[3] in wire order; bytes left after the last
  // record are not checked.
  for (int s = 0; s < 3; ++s) {
    sections[s]->reserve(counts[s + 1]);
    for (std::uint16_t i = 0; i < counts[s + 1]; ++i) {
      ResourceRecord record;
      if (!parse_record(reader, record)) {
        return fail("malformed resource record");
      }
      sections[s]->push_back(std::move(record));
      offsets.push_back(reader.offset());
    }
  }
  return message;
}

Result<Message> parse_message(std::span<const std::uint8_t> bytes) {
  std::vector<std::size_t> offsets;
  return parse_message_traced(bytes, offsets);
}

Result<std::vector<std::uint8_t>> encode_message(const Message& message) {
  // Each count must fit the header's 16-bit field before anything is written.
  const std::size_t counts[4] = {message.questions.size(), message.answers.size(),
                                 message.authorities.size(), message.additionals.size()};
  for (std::size_t count : counts) {
    if (count > 0xFFFF) {
      return fail("too many entries in one section");
    }
  }
  // A fresh Writer per message, so compression pointers refer only to names in this message.
  Writer writer;
  writer.u16(message.id);
  writer.u16(message.flags);
  for (std::size_t count : counts) {
    writer.u16(static_cast<std::uint16_t>(count));
  }
  for (const auto& question : message.questions) {
    if (auto written = writer.name(question.name); !written) {
      return std::move(written).take_error();
    }
    writer.u16(question.type);
    writer.u16(static_cast<std::uint16_t>((question.qclass & 0x7FFF) |
                                          (question.unicast_response ? 0x8000 : 0)));
  }
  for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
    for (const auto& record : *section) {
      if (auto written = write_record(writer, record); !written) {
        return std::move(written).take_error();
      }
    }
  }
  // The total size is checked only after every entry has been written.
  if (writer.size() > 0xFFFF) {
    return fail("message longer than 65535 bytes");
  }
  return writer.bytes();
}

}  // namespace pexil::mdns
