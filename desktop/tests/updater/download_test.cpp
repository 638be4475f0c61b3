// The archive download against real local servers: the bytes that reach verification are
// the bytes the server sent.
#include <gtest/gtest.h>

#include "updater/download.hpp"
#include "updater_fixture.hpp"

namespace pexil::updater {
namespace {

using testing::TarBuilder;
using namespace std::chrono_literals;

constexpr auto kArchivePath = "/downloads/desktop/Pexil-0.3.0.tar.gz";

struct Fetched {
  Result<ByteBuffer> archive = ByteBuffer();
  std::uint64_t counted = 0;  // the sum of the chunk lengths reported
  std::vector<std::optional<std::uint64_t>> totals;
  bool ended = false;
};

class Downloads : public testing::UpdaterTest {
 protected:
  Fetched fetch(const std::string& url) {
    UpdateClient client;
    client.timeout = 30s;
    client.root_certificates = environment_.root_certificates;
    Fetched fetched;
    DownloadCallbacks callbacks;
    callbacks.on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
      fetched.counted += length;
      fetched.totals.push_back(total);
    };
    callbacks.on_end = [&] { fetched.ended = true; };
    fetched.archive = download_archive(client, UpdateRecord{"0.3.0", url, "", {}}, callbacks);
    return fetched;
  }
  static std::string bytes_of(const ByteBuffer& buffer) {
    return {reinterpret_cast<const char*>(buffer.bytes().data()), buffer.size()};
  }

  const std::string archive_ =
      TarBuilder().folder("Pexil").file("Pexil/bin/Pexil", std::string(50000, 'x')).finish();
};

// Static servers often label a .tar.gz with "Content-Encoding: gzip". Undoing that would hand
// verification other bytes than the signed ones and count them against the sent length.
TEST_F(Downloads, BytesArriveAsSentWhateverTheContentEncodingSays) {
  for (const char* encoding : {"gzip", "x-gzip", "deflate", "br", "identity"}) {
    server_->on(kArchivePath,
                [this, encoding](const httplib::Request&, httplib::Response& response) {
                  response.set_header("Content-Encoding", encoding);
                  response.set_content(archive_, "application/gzip");
                });
    auto fetched = fetch(server_->url(kArchivePath));
    ASSERT_TRUE(fetched.archive) << encoding << ": " << fetched.archive.error();
    EXPECT_EQ(bytes_of(*fetched.archive), archive_) << encoding;
    EXPECT_EQ(fetched.counted, archive_.size()) << encoding;
    for (const auto& total : fetched.totals) {
      EXPECT_EQ(total, archive_.size()) << encoding;
    }
    EXPECT_TRUE(fetched.ended) << encoding;
  }
  for (const auto& seen : server_->seen()) {
    EXPECT_FALSE(seen.asks_for_encoding);
  }
}

}  // namespace
}  // namespace pexil::updater
