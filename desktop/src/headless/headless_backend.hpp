#pragma once
// The backend of `pexil-headless`: no windows; events become protocol lines; main-thread
// tasks run on the driver's own loop.

#include <functional>
#include <memory>

#include "headless/main_loop.hpp"
#include "headless/protocol_output.hpp"
#include "shell/backend.hpp"

namespace pexil::headless {

class HeadlessBackend : public shell::Backend {
 public:
  // `exit_process` ends the process at once with the code; it does not return.
  HeadlessBackend(std::shared_ptr<ProtocolOutput> output, std::shared_ptr<MainLoop> loop,
                  std::function<void(int)> exit_process);

  Result<void> emit(const shell::EventTarget& target, std::string_view event,
                    const nlohmann::json& payload) override;
  // Every event is written as it comes, whatever its delivery.
  Result<void> emit_json(const shell::EventTarget& target, std::string_view event,
                         std::string_view payload_json, shell::Delivery delivery) override;
  Result<void> post_to_main(std::function<void()> task) override;
  bool has_window(std::string_view label) override;
  Result<void> set_dark_theme(std::string_view label) override;
  Result<void> save_window_state() override;
  void request_exit(std::optional<int> code) override;
  void request_restart() override;

 private:
  std::shared_ptr<ProtocolOutput> output_;
  std::shared_ptr<MainLoop> loop_;
  std::function<void(int)> exit_process_;
};

}  // namespace pexil::headless
