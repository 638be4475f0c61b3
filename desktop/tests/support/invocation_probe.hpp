#pragma once
// Builds invocations whose answers the test can wait for: the answer, how often the
// responder was called and the thread it was called on.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/invocation.hpp"

namespace pexil::testing {

class AnswerProbe : public std::enable_shared_from_this<AnswerProbe> {
 public:
  // Keeps the probe alive until the answer has come, even past a failed test's end.
  shell::Responder responder() {
    return [self = shared_from_this(), this](Result<shell::Reply> result) {
      std::lock_guard lock(mutex_);
      ++calls_;
      thread_ = std::this_thread::get_id();
      answer_.emplace(std::move(result));
      changed_.notify_all();
    };
  }
  // Waits (bounded) for the first answer.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return calls_ > 0; });
  }
  bool answered() const {
    std::lock_guard lock(mutex_);
    return calls_ > 0;
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::thread::id thread() const {
    std::lock_guard lock(mutex_);
    return thread_;
  }
  bool ok() const {
    std::lock_guard lock(mutex_);
    return answer_ && answer_->ok();
  }
  nlohmann::json value() const {
    std::lock_guard lock(mutex_);
    return answer_ && answer_->ok() ? answer_->value().value() : nlohmann::json("<no value>");
  }
  // The answer's JSON text as the page receives it.
  std::string text() const {
    std::lock_guard lock(mutex_);
    return answer_ && answer_->ok() ? answer_->value().text() : std::string("<no value>");
  }
  std::string error() const {
    std::lock_guard lock(mutex_);
    return answer_ && !answer_->ok() ? answer_->error() : std::string("<no error>");
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Result<shell::Reply>> answer_;
  int calls_ = 0;
  std::thread::id thread_;
};

inline shell::Invocation make_invocation(std::string command, nlohmann::json args,
                                         const shell::ShellHandle& handle,
                                         const std::shared_ptr<AnswerProbe>& probe,
                                         std::string window_label = "main",
                                         description::Origin origin = description::Origin::kLocal) {
  return shell::Invocation{
      .command = std::move(command),
      .args = std::move(args),
      .window_label = std::move(window_label),
      .origin = origin,
      .handle = handle,
      .respond = probe->responder(),
  };
}

}  // namespace pexil::testing
