#pragma once
// A shell backend for benchmarks: events go nowhere unless a subclass looks at them, a task
// for the main loop runs at once on the calling thread, and there are no windows.

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/backend.hpp"

namespace pexil::bench {

class NullBackend : public shell::Backend {
 public:
  Result<void> emit(const shell::EventTarget&, std::string_view, const nlohmann::json&) override {
    return {};
  }
  Result<void> post_to_main(std::function<void()> task) override {
    task();
    return {};
  }
  bool has_window(std::string_view) override { return false; }
  Result<void> set_dark_theme(std::string_view) override { return {}; }
  Result<void> save_window_state() override { return {}; }
  void request_exit(std::optional<int>) override {}
  void request_restart() override {}
};

}  // namespace pexil::bench
