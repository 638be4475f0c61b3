// Classification throughput over typical link lines, against simdjson's DOM parser reading
// the same lines (the speed reference) and nlohmann's parser (the general-purpose one).
// Corpora: "msg" frames with bodies of 20 to 2,000 bytes as the frame writer writes them;
// "msg-dense" the same with far more escapes and non-ASCII text; "chunk" foreign frames as
// a one-peer send writes a file chunk (64 KiB of base64 data); "mixed" holds "msg" and
// "chunk" lines, about half of its bytes each.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <random>
#include <string>
#include <vector>

#include "mesh/classifier.hpp"
#include "mesh/frame.hpp"
#include "mesh/json_writer.hpp"

namespace {

using pexil::mesh::Msg;

// Chat text: plain words and punctuation, now and then a non-ASCII word, a line feed or a
// quotation; `dense` makes every fifth word one of those, the worst case for the scanners.
std::string body_text(std::mt19937& random, std::size_t length, bool dense) {
  static const std::vector<std::string> kPlain = {
      "the",  "mesh",  "is",           "up",       "again,", "see",     "you",
      "at",   "noon.", "path/to/file", "tomorrow", "nearby", "channel", "files",
      "sent", "ok?",   "meeting",      "room",     "(later)"};
  static const std::vector<std::string> kSpecial = {"\"quoted\"", "caf\xc3\xa9", "line\n",
                                                    "\xf0\x9f\x98\x80", "\xd0\xbc\xd0\xb8\xd1\x80"};
  std::string out;
  while (out.size() < length) {
    const bool special = random() % (dense ? 5 : 60) == 0;
    out += special ? kSpecial[random() % kSpecial.size()] : kPlain[random() % kPlain.size()];
    out += ' ';
  }
  out.resize(length);
  // A cut through a multi-byte character would not be text: trim back to a boundary.
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) {
    out.pop_back();
  }
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) {
    out.pop_back();
  }
  return out;
}

std::vector<std::string> msg_lines(std::size_t count, bool dense) {
  std::mt19937 random(1);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    const Msg msg{"n_" + std::to_string(100000000000 + i),
                  "lobby",
                  "ann",
                  body_text(random, 20 + random() % 1981, dense),
                  "2026-01-02T03:04:05Z",
                  "",
                  ""};
    std::string line = pexil::mesh::frame_line(msg);
    line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> chunk_lines(std::size_t count) {
  static constexpr char kBase64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(2);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string data(64 * 1024, 'A');
    for (char& c : data) {
      c = kBase64[random() % 64];
    }
    const nlohmann::json chunk = {{"id", "f_3c9a41"}, {"seq", i}, {"data", std::move(data)}};
    std::string line = pexil::mesh::send_to_line("file.chunk", chunk);
    line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

const std::vector<std::string>& corpus(int which) {
  static const std::vector<std::string> msgs = msg_lines(400, false);
  static const std::vector<std::string> dense_msgs = msg_lines(400, true);
  static const std::vector<std::string> chunks = chunk_lines(8);
  static const std::vector<std::string> mixed = [] {
    std::vector<std::string> all = msg_lines(500, false);
    for (std::string& line : chunk_lines(8)) {
      all.insert(all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), std::move(line));
    }
    return all;
  }();
  switch (which) {
    case 0:
      return msgs;
    case 1:
      return dense_msgs;
    case 2:
      return chunks;
    default:
      return mixed;
  }
}

const char* corpus_name(int which) {
  static const char* kNames[] = {"msg", "msg-dense", "chunk", "mixed"};
  return kNames[which];
}

std::int64_t total_bytes(const std::vector<std::string>& lines) {
  std::int64_t total = 0;
  for (const auto& line : lines) {
    total += static_cast<std::int64_t>(line.size());
  }
  return total;
}

void BM_Classify(benchmark::State& state) {
  const auto& lines = corpus(static_cast<int>(state.range(0)));
  state.SetLabel(corpus_name(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto outcome = pexil::mesh::classify_line(line);
      benchmark::DoNotOptimize(outcome);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(lines));
}

void BM_Simdjson(benchmark::State& state) {
  const auto& lines = corpus(static_cast<int>(state.range(0)));
  state.SetLabel(corpus_name(static_cast<int>(state.range(0))));
  // simdjson reads past the end of its input: pad every line once, outside the timing.
  std::vector<simdjson::padded_string> padded;
  for (const auto& line : lines) {
    padded.emplace_back(line);
  }
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const auto& line : padded) {
      simdjson::dom::element root;
      if (parser.parse(line).get(root) != simdjson::SUCCESS) {
        state.SkipWithError("simdjson rejected a line");
        return;
      }
      benchmark::DoNotOptimize(root);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(lines));
}

void BM_Nlohmann(benchmark::State& state) {
  const auto& lines = corpus(static_cast<int>(state.range(0)));
  state.SetLabel(corpus_name(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto value = nlohmann::json::parse(line);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(lines));
}

void BM_WriteMsgFrames(benchmark::State& state) {
  std::mt19937 random(3);
  std::vector<Msg> msgs;
  std::int64_t bytes = 0;
  for (int i = 0; i < 400; ++i) {
    msgs.push_back(Msg{"n_0123456789ab", "lobby", "ann",
                       body_text(random, 20 + random() % 1981, false), "2026-01-02T03:04:05Z", "",
                       ""});
    bytes += static_cast<std::int64_t>(pexil::mesh::frame_line(msgs.back()).size());
  }
  for (auto _ : state) {
    for (const auto& msg : msgs) {
      auto line = pexil::mesh::frame_line(msg);
      benchmark::DoNotOptimize(line);
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(BM_Classify)->DenseRange(0, 3);
BENCHMARK(BM_Simdjson)->DenseRange(0, 3);
BENCHMARK(BM_Nlohmann)->DenseRange(0, 3);
BENCHMARK(BM_WriteMsgFrames);

}  // namespace

BENCHMARK_MAIN();
