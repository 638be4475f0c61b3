#include "driven_pexil.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "process_tools.hpp"

extern char** environ;

namespace pexil::testing {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

DrivenPexil::DrivenPexil(const fs::path& program, const fs::path& home) : home_(home) {
  std::map<std::string, std::string> environment = current_environment();
  environment["HOME"] = home.string();
  environment["XDG_RUNTIME_DIR"] = home.string();
  for (auto [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"},
                                  {"XDG_STATE_HOME", "state"},
                                  {"XDG_DATA_HOME", "data"},
                                  {"XDG_CACHE_HOME", "cache"}}) {
    fs::create_directories(home / folder);
    environment[variable] = (home / folder).string();
  }
  fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) {
    entries.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& entry : entries) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], 3);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (home / "stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (home / "stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A process group of its own, so that WebKit's helper processes end with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data()) == 0) {
    pid_ = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  requests_ = in[1];
  answers_ = out[0];
}

DrivenPexil::~DrivenPexil() {
  if (requests_ >= 0) {
    ::close(requests_);
  }
  if (answers_ >= 0) {
    ::close(answers_);
  }
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The test removes the home folder next; nothing of the group may still write there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (group_running(pid_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

nlohmann::json DrivenPexil::script(const std::string& body, std::chrono::milliseconds limit) {
  return request({{"script", body}}, limit);
}

nlohmann::json DrivenPexil::snapshot(const fs::path& png, std::chrono::milliseconds limit) {
  return request({{"snapshot", png.string()}}, limit);
}

std::string DrivenPexil::output() const {
  return "--- stderr ---\n" + read_text(home_ / "stderr") + "--- stdout ---\n" +
         read_text(home_ / "stdout");
}

nlohmann::json DrivenPexil::request(nlohmann::json body, std::chrono::milliseconds limit) {
  int id = next_id_++;
  body["id"] = id;
  std::string line = body.dump() + "\n";
  if (::write(requests_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return {{"err", "the driver did not take the request"}};
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      auto reply = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      if (reply.is_object() && reply.value("id", 0) == id) {
        reply.erase("id");
        return reply;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return {{"err", "no answer in time"}};
    }
    pollfd entry{answers_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) != 1) {
      continue;
    }
    char buffer[4096];
    ssize_t n = ::read(answers_, buffer, sizeof buffer);
    if (n <= 0) {
      return {{"err", "the driver ended"}};
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace pexil::testing
