// One line of pexil-headless input, as a page's call would reach the shell. Invariants:
// parsing never throws; a request's id and arguments come back unchanged in its answer
// line; every refusal line is valid JSON; and a routed call that runs on the calling thread
// is answered exactly once before routing returns.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "headless/protocol.hpp"
#include "shell/input_nesting.hpp"
#include "shell/invocation.hpp"

namespace {

using namespace pexil;
using Json = nlohmann::json;

class NullBackend : public shell::Backend {
 public:
  Result<void> emit(const shell::EventTarget&, std::string_view, const Json&) override {
    return {};
  }
  Result<void> post_to_main(std::function<void()>) override { return fail("no loop"); }
  bool has_window(std::string_view) override { return false; }
  Result<void> set_dark_theme(std::string_view) override { return {}; }
  Result<void> save_window_state() override { return {}; }
  void request_exit(std::optional<int>) override {}
  void request_restart() override {}
};

class NoFacilities : public shell::FacilityCommands {
 public:
  bool handle(shell::Invocation&) override { return false; }
};

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::ShellHandle handle(std::make_shared<NullBackend>(),
                                         std::make_shared<description::Description>(),
                                         std::make_shared<shell::TaskRuntime>(1));
  static const shell::AppDispatcher app =
      commands::Dispatcher(commands::CommandOperations{}).as_app_dispatcher();
  static NoFacilities facilities;

  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const headless::ParsedLine parsed = headless::parse_request(line);

  if (const auto* bad = std::get_if<headless::BadRequest>(&parsed)) {
    check(Json::accept(headless::answer_line(bad->id, fail(bad->text))));
    return 0;
  }
  const auto* request = std::get_if<headless::Request>(&parsed);
  if (request == nullptr) {
    return 0;
  }
  check(shell::nesting_within(line));
  const Json echoed = Json::parse(headless::answer_line(request->id, request->args));
  check(echoed["id"] == request->id && echoed["ok"] == request->args);

  // Task commands answer from the runtime; only calls answered in place are routed here.
  if (commands::command_runs(request->cmd) == commands::Runs::kTask) {
    return 0;
  }
  int answers = 0;
  std::string line_out;
  shell::route_invocation(
      shell::Invocation{request->cmd, request->args, "main", description::Origin::kLocal, handle,
                        [&](Result<shell::Reply> result) {
                          ++answers;
                          line_out = headless::answer_line(request->id, result);
                        }},
      app, facilities);
  check(answers == 1);
  check(Json::accept(line_out));
  return 0;
}
