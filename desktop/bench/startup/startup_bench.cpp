// Cold start of Pexil to its main page's load event, against the bare WebKitGTK program,
// and the resident memory of each (UI process plus its WebKit child processes) once the
// page has loaded. Needs an X display: run it through scripts/with-xvfb.
//
// Every start gets a fresh home folder (no web-view profile, cache or saved window state),
// so each is a first start of the program; the two programs alternate so that neither
// profits from the other's warm page cache more than the other does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

struct Sample {
  double requested_ms = 0;  // process start to the page's request
  double start_ms = 0;      // process start to the page's load event
  double rss_mib = 0;
  double cpu_ms = 0;  // user and system time of the process tree at the load event
};

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// The process and every descendant (WebKit's web and network processes).
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent;
    if (rest >> state >> parent) {
      children[parent].push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : children[tree[i]]) {
      tree.push_back(child);
    }
  }
  return tree;
}

// User plus system time, in milliseconds: a measure of the work done that a busy machine
// does not inflate the way it inflates wall time.
double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 3 to 13 come first; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) {
      ticks += std::stod(field);
    }
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      return std::stod(line.substr(6));
    }
  }
  return 0;
}

// The descriptor on which the child's load probe writes its lines.
constexpr int kProbeDescriptor = 3;

std::optional<Sample> start_once(const std::string& program, const std::string& probe) {
  const pexil::testing::TempFolder home("pexil-bench");
  int probe_pipe[2];
  if (::pipe2(probe_pipe, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  pexil::testing::ChildOptions options;
  options.environment = {{"HOME", home.path().string()},
                         {"XDG_CONFIG_HOME", (home / "config").string()},
                         {"XDG_STATE_HOME", (home / "state").string()},
                         {"XDG_DATA_HOME", (home / "data").string()},
                         {"XDG_CACHE_HOME", (home / "cache").string()},
                         {"LD_PRELOAD", probe},
                         {"PEXIL_LOAD_PROBE_FD", std::to_string(kProbeDescriptor)}};
  options.output = pexil::testing::ChildOptions::Stream::kNull;
  options.descriptors[kProbeDescriptor] = probe_pipe[1];
  // A process group of its own, so that WebKit's processes end with the program, and the
  // folder is removed only once nothing of the group is left to write into it.
  options.own_group = true;
  std::optional<Sample> sample;
  {
    std::int64_t started = monotonic_ns();
    pexil::testing::ChildProcess child({program}, options);
    ::close(probe_pipe[1]);
    if (child.started()) {
      // Reads the probe's lines until the load event, within the limit.
      std::string received;
      long long requested = 0, loaded = 0;
      auto deadline = monotonic_ns() + 120'000'000'000LL;
      while (loaded == 0 && monotonic_ns() < deadline) {
        pollfd entry{probe_pipe[0], POLLIN, 0};
        int wait_ms = static_cast<int>((deadline - monotonic_ns()) / 1'000'000);
        char buffer[256];
        ssize_t n = 0;
        if (::poll(&entry, 1, std::max(wait_ms, 0)) != 1 ||
            (n = ::read(probe_pipe[0], buffer, sizeof buffer)) <= 0) {
          break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        std::istringstream lines(received);
        std::string word;
        long long value;
        while (lines >> word >> value) {
          (word == "requested" ? requested : loaded) = value;
        }
      }
      if (loaded != 0) {
        double kib = 0, cpu = 0;
        for (pid_t p : process_tree(child.pid())) {
          kib += rss_kib(p);
          cpu += cpu_ms(p);
        }
        sample = Sample{static_cast<double>(requested - started) / 1e6,
                        static_cast<double>(loaded - started) / 1e6, kib / 1024.0, cpu};
      }
      // Every process of the tree, whichever group it is in.
      for (pid_t p : process_tree(child.pid())) {
        ::kill(p, SIGKILL);
      }
    }
  }
  ::close(probe_pipe[0]);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "startup_bench needs an X display: scripts/with-xvfb %s\n", argv[0]);
    return 2;
  }
  struct Program {
    const char* name;
    std::string path;
    std::vector<double> requested_ms, start_ms, rss_mib, cpu_ms;
  };
  Program programs[] = {{"Pexil", PEXIL_EXECUTABLE, {}, {}, {}, {}},
                        {"bare WebKitGTK", BARE_EXECUTABLE, {}, {}, {}, {}}};
  // One unmeasured start of each fills the page cache with the shared libraries.
  for (auto& p : programs) {
    start_once(p.path, LOAD_PROBE_LIBRARY);
  }
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < 2; ++i) {
      auto& p = programs[(round + i) % 2];
      auto sample = start_once(p.path, LOAD_PROBE_LIBRARY);
      if (!sample) {
        std::fprintf(stderr, "%s: no load event within the limit\n", p.name);
        return 1;
      }
      p.requested_ms.push_back(sample->requested_ms);
      p.start_ms.push_back(sample->start_ms);
      p.rss_mib.push_back(sample->rss_mib);
      p.cpu_ms.push_back(sample->cpu_ms);
    }
  }
  for (const auto& p : programs) {
    std::printf(
        "%-15s page requested at %6.1f ms; load event: median %7.1f ms (min %7.1f, max %7.1f); "
        "CPU to load: median %6.1f ms; RSS after load: median %6.1f MiB\n",
        p.name, median(p.requested_ms), median(p.start_ms),
        *std::min_element(p.start_ms.begin(), p.start_ms.end()),
        *std::max_element(p.start_ms.begin(), p.start_ms.end()), median(p.cpu_ms),
        median(p.rss_mib));
  }
  std::printf(
      "ratio Pexil / bare: start %.3f (goal <= 1.15), CPU %.3f, memory %.3f (goal <= 1.20)\n",
      median(programs[0].start_ms) / median(programs[1].start_ms),
      median(programs[0].cpu_ms) / median(programs[1].cpu_ms),
      median(programs[0].rss_mib) / median(programs[1].rss_mib));
}
