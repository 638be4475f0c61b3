// The archive download of an installation against curl: one 50 MB archive from a local
// HTTPS server (its own process), fetched through the updater's download path with its
// progress events, and by `curl -o /dev/null` from the same address. Prints the median
// throughput of each, their ratio and the peak memory of the process that downloaded.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "child_process.hpp"
#include "fixtures.hpp"
#include "null_backend.hpp"
#include "shell/shell_handle.hpp"
#include "updater/download.hpp"

namespace {

using namespace pexil;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kArchiveSize = 50 * 1024 * 1024;
constexpr int kRuns = 25;
constexpr std::chrono::seconds kCurlLimit{120};

class CountingBackend : public bench::NullBackend {
 public:
  Result<void> emit(const shell::EventTarget&, std::string_view, const nlohmann::json&) override {
    ++emitted;
    return {};
  }
  std::size_t emitted = 0;
};

// The server process: serves random bytes with a Content-Length and reports its port.
pid_t start_server(const updater::testing::TestCertificates& certificates, std::string& url) {
  int channel[2];
  if (pipe(channel) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::string archive(kArchiveSize, '\0');
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= archive.size(); i += 8) {
      auto value = random();
      std::memcpy(archive.data() + i, &value, 8);
    }
    updater::testing::LocalServer server(&certificates);
    server.routes().Get("/warm-up", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("ok", "text/plain");
    });
    server.routes().Get("/archive.tar.gz",
                        [&archive](const httplib::Request&, httplib::Response& response) {
                          response.set_content(archive, "application/octet-stream");
                        });
    server.start();
    auto address = server.url("/archive.tar.gz");
    (void)!write(channel[1], address.data(), address.size());
    close(channel[1]);
    pause();
    _exit(0);
  }
  close(channel[1]);
  char buffer[256];
  ssize_t length = read(channel[0], buffer, sizeof buffer);
  close(channel[0]);
  if (length <= 0) {
    std::fprintf(stderr, "server did not start\n");
    std::exit(1);
  }
  url.assign(buffer, static_cast<std::size_t>(length));
  return child;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// curl's own measure of the transfer (from name lookup to the last byte), so that neither
// side pays for starting a process.
double run_curl(const std::string& url, const std::string& ca) {
  pexil::testing::ChildOptions options;
  options.output = pexil::testing::ChildOptions::Stream::kPipe;
  pexil::testing::ChildProcess curl(
      {"curl", "-s", "-S", "--fail", "-o", "/dev/null", "-w", "%{time_total}", "--cacert", ca, url},
      options);
  const auto output = curl.read_output(kCurlLimit);
  double seconds = 0;
  if (!curl.started() || !output || curl.wait(kCurlLimit) != 0 ||
      std::sscanf(output->c_str(), "%lf", &seconds) != 1) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return seconds;
}

struct OurRun {
  double seconds;
  long peak_kib;
  std::size_t events;
};

// In a process of its own, so that its peak memory is the download's.
OurRun run_ours(const std::string& url, const std::string& ca_pem) {
  int channel[2];
  if (pipe(channel) != 0) {
    std::exit(1);
  }
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    auto backend = std::make_shared<CountingBackend>();
    shell::ShellHandle handle(backend, std::make_shared<description::Description>(),
                              std::make_shared<shell::TaskRuntime>(1));
    updater::UpdateClient client;
    client.timeout = std::chrono::seconds(600);
    client.root_certificates = ca_pem;
    updater::UpdateRecord record{"0.3.0", url, "", {}};
    updater::ProgressCounter progress([&handle](const nlohmann::json& payload) {
      (void)handle.emit_all("update://progress", payload);
    });
    // The HTTP client's one-time set-up (TLS library, trust store) is not part of a transfer,
    // as it is not part of curl's own transfer time.
    updater::UpdateRecord warm_up{"0.3.0", url.substr(0, url.rfind('/')) + "/warm-up", "", {}};
    (void)updater::download_archive(client, warm_up, {});
    auto start = Clock::now();
    auto archive = updater::download_archive(client, record, progress.callbacks());
    double elapsed = seconds_since(start);
    if (!archive || archive->size() != kArchiveSize) {
      std::fprintf(stderr, "download failed: %s\n", archive ? "short" : archive.error().c_str());
      _exit(1);
    }
    OurRun run{elapsed, 0, backend->emitted};
    (void)!write(channel[1], &run, sizeof run);
    _exit(0);
  }
  close(channel[1]);
  OurRun run{};
  (void)!read(channel[0], &run, sizeof run);
  close(channel[0]);
  int status;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "download process failed\n");
    std::exit(1);
  }
  run.peak_kib = usage.ru_maxrss;
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double best(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

}  // namespace

int main() {
  updater::testing::TestCertificates certificates;
  std::string url;
  pid_t server = start_server(certificates, url);

  std::vector<double> curl_seconds, our_seconds;
  long peak_kib = 0;
  std::size_t events = 0;
  run_curl(url, certificates.ca_cert.string());  // warm-up
  for (int i = 0; i < kRuns; ++i) {
    curl_seconds.push_back(run_curl(url, certificates.ca_cert.string()));
    auto ours = run_ours(url, certificates.ca_pem());
    our_seconds.push_back(ours.seconds);
    peak_kib = std::max(peak_kib, ours.peak_kib);
    events = ours.events;
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);

  const double megabytes = static_cast<double>(kArchiveSize) / (1024 * 1024);
  const double curl_rate = megabytes / median(curl_seconds);
  const double our_rate = megabytes / median(our_seconds);
  const double curl_best = megabytes / best(curl_seconds);
  const double our_best = megabytes / best(our_seconds);
  const double peak_mib = static_cast<double>(peak_kib) / 1024;
  std::printf("archive: %.0f MiB over HTTPS on loopback, %d interleaved runs each\n", megabytes,
              kRuns);
  std::printf("                    median       best\n");
  std::printf("curl -o /dev/null : %6.1f MiB/s %6.1f MiB/s\n", curl_rate, curl_best);
  std::printf("updater download  : %6.1f MiB/s %6.1f MiB/s (%zu progress events)\n", our_rate,
              our_best, events);
  std::printf("ratio updater/curl: %6.2f       %6.2f (goal >= 0.90)\n", our_rate / curl_rate,
              our_best / curl_best);
  std::printf(
      "peak memory of the downloading process: %.1f MiB = archive + %.1f MiB "
      "(goal <= archive + 32 MiB)\n",
      peak_mib, peak_mib - megabytes);
  return 0;
}
