// The archive download against real local servers: the bytes that reach verification are
// the bytes the server sent, and redirects never take the download off https.
#include <gtest/gtest.h>

#include <new>

#include "endless_body.hpp"
#include "net/http_client.hpp"
#include "peak_memory.hpp"
#include "updater/download.hpp"
#include "updater_fixture.hpp"

namespace pexil::updater {
namespace {

using testing::ReleaseServer;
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
  Fetched fetch(const std::string& url,
                std::uint64_t most_archive_bytes = UpdateClient().most_archive_bytes,
                std::function<void()> on_chunk_also = {}) {
    UpdateClient client;
    client.timeout = 30s;
    client.root_certificates = environment_.root_certificates;
    client.most_archive_bytes = most_archive_bytes;
    Fetched fetched;
    DownloadCallbacks callbacks;
    callbacks.on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
      fetched.counted += length;
      fetched.totals.push_back(total);
      if (on_chunk_also) {
        on_chunk_also();
      }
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

TEST_F(Downloads, RedirectsAreFollowedOnlyWhileTheyStayOnHttps) {
  ReleaseServer other(certificates_);  // another https origin
  ReleaseServer plain(nullptr);        // plain http
  for (auto* server : {server_.get(), &other, &plain}) {
    server->serve(kArchivePath, 200, archive_, "application/octet-stream");
  }
  server_->redirect("/same-origin", 302, server_->url(kArchivePath));
  server_->redirect("/relative", 301, kArchivePath);
  server_->redirect("/other-origin", 307, other.url(kArchivePath));
  server_->redirect("/to-http", 302, plain.url(kArchivePath));
  server_->redirect("/to-http-permanently", 308, plain.url(kArchivePath));
  server_->redirect("/via-https-to-http", 303, other.url("/to-http"));
  other.redirect("/to-http", 302, plain.url(kArchivePath));
  // A plain http address is downloaded all the same; its redirects may stay on http or
  // move to https, and from there on https is kept.
  plain.redirect("/to-http", 302, plain.url(kArchivePath));
  plain.redirect("/to-https", 302, server_->url(kArchivePath));
  plain.redirect("/via-https-to-http", 302, server_->url("/to-http"));
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {server_->url("/same-origin"), true},
      {server_->url("/relative"), true},
      {server_->url("/other-origin"), true},
      {server_->url("/to-http"), false},
      {server_->url("/to-http-permanently"), false},
      {server_->url("/via-https-to-http"), false},
      {plain.url("/to-http"), true},
      {plain.url("/to-https"), true},
      {plain.url("/via-https-to-http"), false},
  };
  for (const auto& c : cases) {
    const auto plain_archive_requests = plain.count(kArchivePath);
    auto fetched = fetch(c.url);
    ASSERT_EQ(fetched.archive.ok(), c.ok)
        << c.url << ": " << (fetched.archive ? "" : fetched.archive.error());
    if (c.ok) {
      // The redirects' own bodies are neither kept nor counted.
      EXPECT_EQ(bytes_of(*fetched.archive), archive_) << c.url;
      EXPECT_EQ(fetched.counted, archive_.size()) << c.url;
      EXPECT_TRUE(fetched.ended) << c.url;
    } else {
      // The client's own failure, not a status of the server: nothing was fetched over http.
      EXPECT_TRUE(fetched.archive.error().starts_with("Unsupported protocol"))
          << c.url << ": " << fetched.archive.error();
      EXPECT_EQ(plain.count(kArchivePath), plain_archive_requests) << c.url;
      EXPECT_EQ(fetched.counted, 0u) << c.url;
      EXPECT_FALSE(fetched.ended) << c.url;
    }
  }
}

// The archive's bound is lowered here so that the test holds little; the shipped one is
// kMostArchiveBytes.
constexpr std::uint64_t kTestArchiveBound = std::uint64_t{8} << 20;

TEST_F(Downloads, ABodyWithoutEndFailsAtTheBoundWithinBoundedMemory) {
  server_->on(kArchivePath, [](const httplib::Request&, httplib::Response& response) {
    pexil::testing::send_without_end(response, "application/octet-stream", 'x');
  });
  Fetched fetched;
  const auto growth = pexil::testing::peak_memory_growth(
      [&] { fetched = fetch(server_->url(kArchivePath), kTestArchiveBound); });
  ASSERT_FALSE(fetched.archive);
  EXPECT_EQ(fetched.archive.error(),
            "Maximum file size exceeded: the response body is longer than " +
                std::to_string(kTestArchiveBound) + " bytes");
  EXPECT_LE(fetched.counted, kTestArchiveBound);
  EXPECT_FALSE(fetched.ended);
  ASSERT_TRUE(growth) << "the peak of resident memory cannot be read here";
  EXPECT_LT(*growth, kTestArchiveBound + pexil::testing::kMemoryRoom);
}

TEST_F(Downloads, AnAnnouncedLengthOverTheBoundIsRefusedBeforeAnythingIsHeld) {
  server_->on(kArchivePath, [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        kTestArchiveBound + 1, "application/octet-stream",
        [chunk = std::string(pexil::testing::kEndlessChunkBytes, 'x')](
            std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return offset < kTestArchiveBound + 1 &&
                 sink.write(chunk.data(), std::min(length, chunk.size()));
        });
  });
  auto fetched = fetch(server_->url(kArchivePath), kTestArchiveBound);
  ASSERT_FALSE(fetched.archive);
  EXPECT_EQ(fetched.archive.error(),
            "Maximum file size exceeded: the update archive is longer than " +
                std::to_string(kTestArchiveBound) + " bytes");
  EXPECT_EQ(fetched.counted, 0u);
}

// An allocation that fails while the body arrives (here: thrown by the progress report) ends
// the download with an answer; it must not unwind through the HTTP library and end the thread.
TEST_F(Downloads, AnExceptionWhileTheBodyArrivesFailsTheDownload) {
  server_->serve(kArchivePath, 200, archive_, "application/octet-stream");
  auto fetched =
      fetch(server_->url(kArchivePath), kTestArchiveBound, [] { throw std::bad_alloc(); });
  ASSERT_FALSE(fetched.archive);
  EXPECT_EQ(fetched.archive.error(), "the response could not be taken: std::bad_alloc");
  EXPECT_FALSE(fetched.ended);
}

TEST_F(Downloads, ARedirectWithoutAnEndFailsAfterTheBound) {
  server_->redirect("/loop", 302, server_->url("/loop"));
  auto fetched = fetch(server_->url("/loop"));
  ASSERT_FALSE(fetched.archive);
  EXPECT_EQ(fetched.archive.error(),
            "Number of redirects hit maximum amount: Maximum (10) redirects followed");
  EXPECT_EQ(server_->count("/loop"), static_cast<std::size_t>(net::kMaxRedirects) + 1);
  EXPECT_FALSE(fetched.ended);
}

}  // namespace
}  // namespace pexil::updater
