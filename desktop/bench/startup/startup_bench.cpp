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
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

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

// Whether a process of the group still runs. Zombies do not count: orphans wait for the
// system's first process to reap them, which may take a while, and write nothing meanwhile.
bool group_running(pid_t group) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream fields(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0, process_group = 0;
    if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') {
      return true;
    }
  }
  return false;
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

std::optional<Sample> start_once(const std::string& program, const std::string& probe) {
  char home_template[] = "/tmp/pexil-bench-XXXXXX";
  fs::path home = ::mkdtemp(home_template);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    return std::nullopt;
  }
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr) {
      env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
  }
  env["HOME"] = home.string();
  env["XDG_CONFIG_HOME"] = (home / "config").string();
  env["XDG_STATE_HOME"] = (home / "state").string();
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["XDG_CACHE_HOME"] = (home / "cache").string();
  env["LD_PRELOAD"] = probe;
  env["PEXIL_LOAD_PROBE_FD"] = std::to_string(pipe_fds[1]);
  std::vector<std::string> entries;
  for (const auto& [k, v] : env) {
    entries.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  for (auto& e : entries) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  std::int64_t started = monotonic_ns();
  // A process group of its own, so that WebKit's processes can be ended with the program.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::optional<Sample> sample;
  if (rc == 0) {
    // Reads the probe's lines until the load event, within the limit.
    std::string received;
    long long requested = 0, loaded = 0;
    auto deadline = monotonic_ns() + 120'000'000'000LL;
    while (loaded == 0 && monotonic_ns() < deadline) {
      pollfd entry{pipe_fds[0], POLLIN, 0};
      int wait_ms = static_cast<int>((deadline - monotonic_ns()) / 1'000'000);
      char buffer[256];
      ssize_t n = 0;
      if (::poll(&entry, 1, std::max(wait_ms, 0)) != 1 ||
          (n = ::read(pipe_fds[0], buffer, sizeof buffer)) <= 0) {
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
      for (pid_t p : process_tree(pid)) {
        kib += rss_kib(p);
        cpu += cpu_ms(p);
      }
      sample = Sample{static_cast<double>(requested - started) / 1e6,
                      static_cast<double>(loaded - started) / 1e6, kib / 1024.0, cpu};
    }
    for (pid_t p : process_tree(pid)) {
      ::kill(p, SIGKILL);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The folder is removed only once nothing of the group is left to write into it.
    auto limit = monotonic_ns() + 5'000'000'000LL;
    while (group_running(pid) && monotonic_ns() < limit) {
      ::usleep(10'000);
    }
  }
  ::close(pipe_fds[0]);
  std::error_code ec;
  fs::remove_all(home, ec);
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
