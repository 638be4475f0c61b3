#pragma once
// A backend double for headless tests: records every emitted event and runs posted tasks
// when the test pumps them, as a main loop would.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_log.hpp"
#include "shell/backend.hpp"
#include "shell/shell_handle.hpp"

namespace pexil::testing {

struct RecordedEvent {
  std::optional<std::string> label;  // empty: every web view
  std::string event;
  nlohmann::json payload;
};

class RecordingBackend : public shell::Backend, public EventLog<RecordedEvent> {
 public:
  Result<void> emit(const shell::EventTarget& target, std::string_view event,
                    const nlohmann::json& payload) override {
    record_event({target.label, std::string(event), payload});
    return {};
  }
  Result<void> post_to_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    return {};
  }
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }
  Result<void> set_dark_theme(std::string_view label) override {
    std::lock_guard lock(mutex_);
    dark_.push_back(std::string(label));
    return {};
  }
  Result<void> save_window_state() override { return {}; }
  // As the GTK shell does: the menu becomes the application's whether or not "main" exists
  // yet, and "main" shows it whenever it is there.
  Result<void> set_menu(const std::vector<shell::MenuItem>& submenus) override {
    std::lock_guard lock(mutex_);
    application_menu_ = submenus;
    return {};
  }
  void request_exit(std::optional<int> code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }
  void request_restart() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
  }

  void add_window(std::string label) {
    std::lock_guard lock(mutex_);
    windows_.insert(std::move(label));
  }
  // The menu bar a window shows: the application's menu in "main", nothing elsewhere.
  std::optional<std::vector<shell::MenuItem>> menu_bar_of(const std::string& label) const {
    std::lock_guard lock(mutex_);
    if (label != "main" || !windows_.contains(label)) {
      return std::nullopt;
    }
    return application_menu_;
  }
  // Runs the posted tasks, as the main loop would.
  void pump() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  int restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  std::vector<std::optional<int>> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::set<std::string> windows_;
  std::vector<std::string> dark_;
  std::optional<std::vector<shell::MenuItem>> application_menu_;
  std::vector<std::optional<int>> exits_;
  int restarts_ = 0;
};

// A handle over a recording backend and the given description.
inline shell::ShellHandle make_test_handle(
    std::shared_ptr<RecordingBackend> backend,
    std::shared_ptr<const description::Description> description =
        std::make_shared<description::Description>(),
    std::shared_ptr<shell::TaskRuntime> runtime = std::make_shared<shell::TaskRuntime>(2)) {
  return shell::ShellHandle(std::move(backend), std::move(description), std::move(runtime));
}

}  // namespace pexil::testing
