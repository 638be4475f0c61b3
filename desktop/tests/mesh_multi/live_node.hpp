#pragma once
// One `pexil-headless` process as a mesh node for multi-process tests. A reader thread takes
// every line the process writes as it comes, so that no process ever blocks on a full
// output pipe while the test talks to another one: answers are matched to their requests,
// and "mesh:msg" events are counted by message id.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_folder.hpp"

extern char** environ;

namespace pexil::testing {

class LiveNode {
 public:
  using Json = nlohmann::json;

  explicit LiveNode(const std::string& executable) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).starts_with("XDG_STATE_HOME=")) {
        continue;
      }
      entries.emplace_back(*entry);
    }
    entries.push_back("XDG_STATE_HOME=" + state_.path().string());
    std::vector<char*> envp;
    for (auto& entry : entries) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = executable;
    char* argv[] = {program.data(), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    if (spawned != 0) {
      ::close(input_);
      ::close(from_child[0]);
      throw std::runtime_error("posix_spawn failed");
    }
    reader_ = std::thread([this, output = from_child[0]] { read_output(output); });
  }

  ~LiveNode() {
    if (input_ >= 0) {
      ::close(input_);
    }
    // The process ends when its input closes; one that does not within the limit is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader_.join();
  }
  LiveNode(const LiveNode&) = delete;
  LiveNode& operator=(const LiveNode&) = delete;

  // Sends one command and waits (bounded) for its answer line: {"id":…,"ok":…} or
  // {"id":…,"err":…}; nothing when none came in time.
  std::optional<Json> call(const std::string& cmd, Json args = Json::object(),
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto text = call_text(cmd, std::move(args), limit);
    if (!text) {
      return std::nullopt;
    }
    return Json::parse(*text);
  }

  // The same, with the answer line exactly as the process wrote it.
  std::optional<std::string> call_text(const std::string& cmd, Json args = Json::object(),
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::int64_t id;
    {
      std::lock_guard lock(mutex_);
      id = ++next_id_;
    }
    const std::string line =
        Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::write(input_, rest.data(), rest.size());
      if (n <= 0) {
        return std::nullopt;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return answers_.contains(id); })) {
      return std::nullopt;
    }
    std::string answer = std::move(answers_[id]);
    answers_.erase(id);
    return answer;
  }

  // The node id of a started node, or empty.
  std::string start(const std::string& nick) {
    auto answer = call("mesh_start", {{"nick", nick}});
    return answer && answer->contains("ok") ? (*answer)["ok"]["id"].get<std::string>() : "";
  }
  bool stop() {
    auto answer = call("mesh_stop");
    return answer && answer->contains("ok");
  }
  // The ids in the node's peer list; nothing when the command did not answer.
  std::optional<std::set<std::string>> peer_ids() {
    auto answer = call("mesh_peers");
    if (!answer || !answer->contains("ok")) {
      return std::nullopt;
    }
    std::set<std::string> ids;
    for (const auto& view : (*answer)["ok"]) {
      ids.insert(view["id"].get<std::string>());
    }
    return ids;
  }

  // How often each message id arrived as "mesh:msg".
  std::map<std::string, int> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Waits (bounded) for the event line, exactly as written, whose parsed form satisfies
  // `predicate`; the first such line, or nothing.
  template <class Predicate>
  std::optional<std::string> wait_event_line(Predicate predicate, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& line : event_lines_) {
        if (predicate(Json::parse(line))) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Waits (bounded) until `predicate` holds over the received counts.
  template <class Predicate>
  bool wait_received(Predicate predicate, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return predicate(received_); });
  }

 private:
  void read_output(int output) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(output, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
        take_line(std::string_view(buffer).substr(start, end - start));
        start = end + 1;
      }
      buffer.erase(0, start);
    }
    ::close(output);
  }

  void take_line(std::string_view text) {
    Json line = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!line.is_object()) {
      return;
    }
    std::lock_guard lock(mutex_);
    if (line.contains("event")) {
      if (line["event"] == "mesh:msg") {
        ++received_[line["payload"]["id"].get<std::string>()];
      }
      // Small tests only look at the lines; a long run keeps the latest few.
      if (event_lines_.size() == kKeptEventLines) {
        event_lines_.erase(event_lines_.begin());
      }
      event_lines_.emplace_back(text);
    } else if (line.contains("id") && line["id"].is_number_integer()) {
      const auto id = line["id"].get<std::int64_t>();
      answers_[id] = std::string(text);
    }
    changed_.notify_all();
  }

  TempFolder state_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t next_id_ = 0;
  static constexpr std::size_t kKeptEventLines = 256;
  std::map<std::int64_t, std::string> answers_;  // as written
  std::map<std::string, int> received_;
  std::vector<std::string> event_lines_;  // as written, the latest ones
};

}  // namespace pexil::testing
