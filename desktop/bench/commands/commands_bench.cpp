// The cost of the command surface: routing and dispatching a main-thread command against
// calling its operation directly, a task command's round trip against a bare task on the
// same runtime, and the headless protocol's line handling against plain JSON parse + dump.
// Run: <build>/desktop/bench/commands/commands_bench

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "commands/dispatcher.hpp"
#include "headless/protocol.hpp"
#include "null_backend.hpp"
#include "shell/input_nesting.hpp"
#include "shell/invocation.hpp"

namespace {

using namespace pexil;
using Json = nlohmann::json;

using bench::NullBackend;

class NoFacilities : public shell::FacilityCommands {
 public:
  bool handle(shell::Invocation&) override { return false; }
};

shell::ShellHandle make_handle() {
  static auto runtime = std::make_shared<shell::TaskRuntime>(4);
  return shell::ShellHandle(std::make_shared<NullBackend>(),
                            std::make_shared<description::Description>(), runtime);
}

commands::CommandOperations operations() {
  commands::CommandOperations ops;
  ops.mesh_send = [](const std::string& chan, const std::string& body, const std::string& kind,
                     const std::string& reply_to) -> commands::Answer {
    return Json{{"chan", chan}, {"body", body}, {"kind", kind}, {"reply_to", reply_to}};
  };
  ops.check_for_updates = [](const shell::ShellHandle&) -> commands::Answer {
    return Json(nullptr);
  };
  return ops;
}

const Json kSendArgs = {
    {"chan", "general"}, {"body", "hello there"}, {"kind", ""}, {"replyTo", ""}};

// Floor: the operation called directly with already decoded values.
void BM_OperationDirect(benchmark::State& state) {
  auto ops = operations();
  for (auto _ : state) {
    Json args = kSendArgs;
    auto result =
        ops.mesh_send(args["chan"].get<std::string>(), args["body"].get<std::string>(),
                      args["kind"].get<std::string>(), args["replyTo"].get<std::string>());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_OperationDirect);

// The same call as a page makes it: router, dispatcher, decoding, answer.
void BM_RoutedMainThreadCommand(benchmark::State& state) {
  auto handle = make_handle();
  commands::Dispatcher dispatcher(operations());
  auto app = dispatcher.as_app_dispatcher();
  NoFacilities facilities;
  std::string answer;
  for (auto _ : state) {
    shell::route_invocation(
        shell::Invocation{"mesh_send", kSendArgs, "main", description::Origin::kLocal, handle,
                          [&](Result<shell::Reply> result) { answer = result->text(); }},
        app, facilities);
  }
  benchmark::DoNotOptimize(answer);
}
BENCHMARK(BM_RoutedMainThreadCommand);

// A refusal for an unknown name: the cheapest full path.
void BM_RoutedNotFound(benchmark::State& state) {
  auto handle = make_handle();
  auto app = commands::Dispatcher(operations()).as_app_dispatcher();
  NoFacilities facilities;
  std::string error;
  for (auto _ : state) {
    shell::route_invocation(
        shell::Invocation{"mesh_teleport", Json::object(), "main", description::Origin::kLocal,
                          handle, [&](Result<shell::Reply> result) { error = result.error(); }},
        app, facilities);
  }
  benchmark::DoNotOptimize(error);
}
BENCHMARK(BM_RoutedNotFound);

class Latch {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    ready_.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return open_; });
    open_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool open_ = false;
};

// Floor: one bare task on the runtime and the wait for it.
void BM_BareTaskRoundTrip(benchmark::State& state) {
  auto handle = make_handle();
  Latch done;
  for (auto _ : state) {
    handle.spawn_task([&] { done.open(); });
    done.wait();
  }
}
BENCHMARK(BM_BareTaskRoundTrip)->UseRealTime();

// A task command routed, run on the runtime and answered.
void BM_RoutedTaskCommandRoundTrip(benchmark::State& state) {
  auto handle = make_handle();
  auto app = commands::Dispatcher(operations()).as_app_dispatcher();
  NoFacilities facilities;
  Latch done;
  for (auto _ : state) {
    shell::route_invocation(
        shell::Invocation{"check_for_updates", Json::object(), "main", description::Origin::kLocal,
                          handle, [&](Result<shell::Reply>) { done.open(); }},
        app, facilities);
    done.wait();
  }
}
BENCHMARK(BM_RoutedTaskCommandRoundTrip)->UseRealTime();

const std::string kRequestLine =
    R"({"id":17,"cmd":"mesh_send","args":{"chan":"general","body":"hello there","kind":"","replyTo":""}})";

// Floor: parse the line and write an answer with the JSON library alone.
void BM_JsonParseAndDump(benchmark::State& state) {
  for (auto _ : state) {
    Json request = Json::parse(kRequestLine);
    std::string line = Json{{"id", request["id"]}, {"ok", nullptr}}.dump();
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_JsonParseAndDump);

// The protocol's own: nesting check, parse, validation, answer line.
void BM_ProtocolParseAndAnswer(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = headless::parse_request(kRequestLine);
    auto& request = std::get<headless::Request>(parsed);
    std::string line = headless::answer_line(request.id, Json(nullptr));
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_ProtocolParseAndAnswer);

// A large request: the nesting scan against the parse it guards.
std::string large_request(std::size_t bytes) {
  return R"({"id":1,"cmd":"js_log","args":{"level":"info","message":")" + std::string(bytes, 'm') +
         R"("}})";
}

void BM_NestingScanLarge(benchmark::State& state) {
  const std::string line = large_request(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(shell::nesting_within(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_NestingScanLarge)->Arg(1 << 20);

void BM_JsonParseLarge(benchmark::State& state) {
  const std::string line = large_request(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Json::parse(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_JsonParseLarge)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
