#pragma once
// One `pexil-headless` process as a mesh node for multi-process tests. A reader thread takes
// every line the process writes as it comes, so that no process ever blocks on a full
// output pipe while the test talks to another one: answers are matched to their requests,
// and "mesh:msg" events are counted by message id.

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

#include "child_process.hpp"
#include "temp_folder.hpp"

namespace pexil::testing {

class LiveNode {
 public:
  using Json = nlohmann::json;

  explicit LiveNode(const std::string& executable)
      : child_({executable}, piped({{"XDG_STATE_HOME", state_.path().string()}})) {
    if (!child_.started()) {
      throw std::runtime_error("could not start " + executable);
    }
    reader_ = std::thread([this] { read_output(); });
  }

  ~LiveNode() {
    // The process ends when its input closes; one that does not within the limit is killed.
    child_.close_input();
    if (!child_.wait(std::chrono::seconds(20))) {
      child_.stop();
    }
    reader_.join();
  }
  LiveNode(const LiveNode&) = delete;
  LiveNode& operator=(const LiveNode&) = delete;

  pid_t pid() const { return child_.pid(); }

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
    if (!child_.write_line(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump())) {
      return std::nullopt;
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
  // Takes every line until the process closes its output; the wait for each is bounded only
  // by the process's life, which the destructor ends.
  void read_output() {
    while (!child_.output_ended()) {
      if (auto line = child_.read_line(std::chrono::seconds(1))) {
        take_line(*line);
      }
    }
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
  ChildProcess child_;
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
