// The headless driver in this process: requests in, answers and events out, main-thread and
// task commands, the end of input, exit and restart requests, and bad input.

#include "headless/driver.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "base/panic.hpp"
#include "base/thread.hpp"
#include "permission_fixture.hpp"
#include "process_runtime.hpp"

namespace pexil::headless {
namespace {

using commands::Answer;
using commands::CommandOperations;
using Json = nlohmann::json;

// An anonymous in-memory file that stands for the driver's input or output descriptor; a file,
// unlike a pipe, gives end of input once its content has been read.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& content = "")
      : fd_(::memfd_create("driver", MFD_CLOEXEC)) {
    // After writing, the offset is moved back to 0 so the driver reads the content from its start.
    EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~MemoryFile() { ::close(fd_); }
  int fd() const { return fd_; }
  // Reads with pread from offset 0, so the result does not depend on where the driver left the
  // file offset, and the offset does not move.
  std::string content() const {
    std::string text;
    char chunk[65536];
    ssize_t n;
    off_t offset = 0;
    while ((n = ::pread(fd_, chunk, sizeof chunk, offset)) > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
      offset += n;
    }
    return text;
  }

 private:
  int fd_;
};

// Every request gets a trailing newline, so the last one is a complete line too.
std::string lines(const std::vector<std::string>& requests) {
  std::string text;
  for (const auto& request : requests) {
    text += request + "\n";
  }
  return text;
}

class DriverTest : public ::testing::Test {
 protected:
  // Runs the driver over the input (a file, so it ends) and returns the output lines parsed.
  std::vector<Json> run(const std::string& input, CommandOperations operations = {},
                        std::size_t max_line = kMaxLineBytes) {
    MemoryFile in(input);
    MemoryFile out;
    // Input from a file ends, so the driver is expected to return kInputClosed here.
    LoopEnd end = run_driver(options(in.fd(), out.fd(), std::move(operations), max_line));
    EXPECT_EQ(end, LoopEnd::kInputClosed);
    raw_output = out.content();
    std::vector<Json> parsed;
    std::size_t start = 0;
    // Each newline-ended line is parsed as JSON; Json::parse throws on a line that is not JSON,
    // which fails the test.
    for (std::size_t end_of_line; (end_of_line = raw_output.find('\n', start)) != std::string::npos;
         start = end_of_line + 1) {
      parsed.push_back(Json::parse(raw_output.substr(start, end_of_line - start)));
    }
    // If start stops short of the end, the output's last line had no newline.
    EXPECT_EQ(start, raw_output.size()) << "output ends inside a line";
    return parsed;
  }

  DriverOptions options(int in, int out, CommandOperations operations,
                        std::size_t max_line = kMaxLineBytes) {
    // exit_process only records the code, so an exit request never ends the test process.
    return DriverOptions{
        .input_fd = in,
        .output_fd = out,
        .description = testing::description_with_test_permissions(),
        .runtime = runtime,
        .operations = std::move(operations),
        .facility_services = {},
        .exit_process = [this](int code) { exit_codes.push_back(code); },
        .max_line = max_line,
    };
  }

  // The answers to requests with an id, by id written as JSON text.
  static std::map<std::string, Json> answers(const std::vector<Json>& output) {
    // Keys are the id's JSON text, so id 1 becomes "1" and the id three becomes the quoted text.
    // Lines without an id or with a null id, such as events and errors for unreadable requests,
    // are skipped, and an id answered twice fails.
    std::map<std::string, Json> by_id;
    for (const auto& line : output) {
      if (line.contains("id") && !line["id"].is_null()) {
        EXPECT_TRUE(by_id.emplace(line["id"].dump(), line).second) << "answered twice: " << line;
      }
    }
    return by_id;
  }

  std::shared_ptr<shell::TaskRuntime> runtime = testing::process_runtime();
  // Codes passed to exit_process, in call order.
  std::vector<int> exit_codes;
  std::string raw_output;
};

TEST_F(DriverTest, AnswersEveryRequestAndEndsWhenInputCloses) {
  // Seven requests, each answered: a known command, an unknown one, one missing its arguments, a
  // permission request answered granted, one refused by the access list, a plugin command the
  // shell does not offer, and mesh_peers with no operation set in the default CommandOperations.
  auto output = run(lines({
      R"({"id":1,"cmd":"js_log","args":{"level":"info","message":"m"}})",
      R"({"id":2,"cmd":"no_such_command"})",
      R"({"id":"three","cmd":"js_log"})",
      R"({"id":4,"cmd":"plugin:notification|request_permission"})",
      R"({"id":5,"cmd":"plugin:window|set_title","args":{"title":"x"}})",
      R"({"id":6,"cmd":"plugin:tray|new"})",
      R"({"id":7,"cmd":"mesh_peers"})",
  }));
  auto by_id = answers(output);
  ASSERT_EQ(by_id.size(), 7u) << raw_output;
  EXPECT_EQ(by_id["1"], Json::parse(R"({"id":1,"ok":null})"));
  EXPECT_EQ(by_id["2"]["err"], "command no_such_command not found");
  EXPECT_EQ(by_id["\"three\""]["err"],
            "invalid args `level` for command `js_log`: missing required key `level`");
  EXPECT_EQ(by_id["4"]["ok"], "granted");
  EXPECT_EQ(by_id["5"]["err"], "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(by_id["6"]["err"], "this shell does not provide plugin:tray|new");
  EXPECT_EQ(by_id["7"]["err"], "mesh_peers is not available in this build yet");
}

TEST_F(DriverTest, EventsBecomeEventLines) {
  CommandOperations ops;
  // Emits one event to every window and one to main before answering, so both events must come
  // before this command's answer in the output.
  ops.mesh_start = [](const shell::ShellHandle& handle, const std::string& nick) -> Answer {
    (void)handle.emit_all("mesh:peers", Json::array({{{"nick", nick}}}));
    (void)handle.emit_to("main", "menu:close-tab", nullptr);
    return Json{{"id", "n1"}};
  };
  auto output = run(
      lines({
          R"({"id":1,"cmd":"mesh_start","args":{"nick":"ann"}})",
          R"({"id":2,"cmd":"plugin:event|emit_to","args":{"target":"notify","event":"notify-show","payload":{"a":1}}})",
      }),
      std::move(ops));
  // Compared byte for byte: each event line has the keys event, to and payload in that order, and
  // "*" marks an emit_all. An emit_to request from the input gives its event line before its own
  // answer.
  EXPECT_EQ(raw_output,
            "{\"event\":\"mesh:peers\",\"to\":\"*\",\"payload\":[{\"nick\":\"ann\"}]}\n"
            "{\"event\":\"menu:close-tab\",\"to\":\"main\",\"payload\":null}\n"
            "{\"id\":1,\"ok\":{\"id\":\"n1\"}}\n"
            "{\"event\":\"notify-show\",\"to\":\"notify\",\"payload\":{\"a\":1}}\n"
            "{\"id\":2,\"ok\":null}\n");
}

TEST_F(DriverTest, MainThreadCommandsRunOnTheLoopAndTasksCanReachIt) {
  const auto loop_thread = std::this_thread::get_id();
  CommandOperations ops;
  // mesh_peers takes no handle and must run on the loop thread, the one that called run_driver.
  ops.mesh_peers = [&]() -> Answer {
    return Json{{"main", on_main_thread()}, {"loop", std::this_thread::get_id() == loop_thread}};
  };
  // check_for_updates must run on a worker. run_on_main posts to the loop and the worker then
  // waits on the promise, which only works if the loop keeps running while tasks are out.
  ops.check_for_updates = [&](const shell::ShellHandle& handle) -> Answer {
    std::promise<bool> ran_on_loop;
    auto result = handle.run_on_main(
        [&] { ran_on_loop.set_value(std::this_thread::get_id() == loop_thread); });
    if (!result) {
      return fail(result.error());
    }
    return Json{{"worker", std::this_thread::get_id() != loop_thread},
                {"posted", ran_on_loop.get_future().get()}};
  };
  auto by_id = answers(
      run(lines({R"({"id":1,"cmd":"mesh_peers"})", R"({"id":2,"cmd":"check_for_updates"})"}),
          std::move(ops)));
  EXPECT_EQ(by_id["1"]["ok"], (Json{{"main", true}, {"loop", true}}));
  EXPECT_EQ(by_id["2"]["ok"], (Json{{"worker", true}, {"posted", true}}));
}

TEST_F(DriverTest, TheEndOfInputWaitsForCallsStillRunning) {
  // The task answers only after a command that comes later in the input has run, so the
  // driver must keep going after the input has closed.
  auto released = std::make_shared<std::promise<void>>();
  CommandOperations ops;
  // Both lambdas share one promise through a shared_ptr; only this one calls get_future, since a
  // promise hands out its future once.
  ops.check_for_updates = [released](const shell::ShellHandle&) -> Answer {
    released->get_future().wait();
    return Json("1.0.0");
  };
  ops.mesh_peers = [released]() -> Answer {
    released->set_value();
    return Json::array();
  };
  auto by_id = answers(
      run(lines({R"({"id":1,"cmd":"check_for_updates"})", R"({"id":2,"cmd":"mesh_peers"})"}),
          std::move(ops)));
  EXPECT_EQ(by_id["1"]["ok"], "1.0.0");
  EXPECT_EQ(by_id["2"]["ok"], Json::array());
}

TEST_F(DriverTest, TheEndOfInputDoesNotWaitForCallsThatCanNoLongerBeAnswered) {
  CommandOperations ops;
  // One task panics and one gives no answer, so neither will ever answer. The driver must still
  // end when input closes, and only id 3 is answered.
  ops.check_for_updates = [](const shell::ShellHandle&) -> Answer { panic("checker broken"); };
  ops.install_update = [](const shell::ShellHandle&) -> commands::MaybeAnswer {
    return std::optional<Json>();
  };
  // The panic hook is replaced with one that does nothing for the run, and the previous one is put
  // back afterwards.
  const PanicHook previous = set_panic_hook([](const PanicInfo&) {});
  auto by_id = answers(
      run(lines({R"({"id":1,"cmd":"check_for_updates"})", R"({"id":2,"cmd":"install_update"})",
                 R"({"id":3,"cmd":"js_log","args":{"level":"info","message":"m"}})"}),
          std::move(ops)));
  set_panic_hook(previous);
  EXPECT_EQ(by_id.size(), 1u) << raw_output;
  EXPECT_EQ(by_id["3"]["ok"], Json(nullptr));
}

TEST_F(DriverTest, ARestartEndsTheLoopWhileInputIsStillOpen) {
  int input[2];
  // A pipe whose write end stays open, so input never closes and only the restart can end the
  // loop.
  ASSERT_EQ(::pipe(input), 0);
  // The restart comes from the command's handle, as an installation's does.
  CommandOperations restarting;
  restarting.convert_notify_to_panel = [](const shell::ShellHandle& handle) -> Answer {
    handle.restart();
    return Json(nullptr);
  };
  const std::string restart_request = R"({"id":2,"cmd":"convert_notify_to_panel"})"
                                      "\n";
  ASSERT_EQ(::write(input[1], restart_request.data(), restart_request.size()),
            static_cast<ssize_t>(restart_request.size()));
  MemoryFile out;
  EXPECT_EQ(run_driver(options(input[0], out.fd(), std::move(restarting))), LoopEnd::kRestart);
  // The restarting command's own answer is still written before the loop ends.
  EXPECT_NE(out.content().find(R"({"id":2,"ok":null})"), std::string::npos) << out.content();
  ::close(input[0]);
  ::close(input[1]);
}

TEST_F(DriverTest, APanicInAMainThreadCommandLeavesTheDriverWhileInputIsStillOpen) {
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const std::string request = R"({"id":1,"cmd":"mesh_peers"})"
                              "\n";
  ASSERT_EQ(::write(input[1], request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  CommandOperations ops;
  ops.mesh_peers = []() -> Answer { panic("mesh table broken"); };
  MemoryFile out;
  const PanicHook previous = set_panic_hook([](const PanicInfo&) {});
  // A panic in a main-thread command leaves run_driver as PanicUnwind instead of being answered.
  EXPECT_THROW(run_driver(options(input[0], out.fd(), std::move(ops))), PanicUnwind);
  set_panic_hook(previous);
  ::close(input[0]);
  ::close(input[1]);
}

TEST_F(DriverTest, AnExitRequestEndsTheProcessWithItsCode) {
  CommandOperations ops;
  ops.convert_notify_to_panel = [](const shell::ShellHandle& handle) -> Answer {
    // An exit with no code is recorded as 0; both calls reach exit_process, so the test sees 3 and
    // then 0.
    handle.exit(3);
    handle.exit(std::nullopt);
    return Json(nullptr);
  };
  run(lines({R"({"id":1,"cmd":"convert_notify_to_panel"})"}), std::move(ops));
  EXPECT_EQ(exit_codes, (std::vector<int>{3, 0}));
}

// A command without arguments ignores whatever "args" holds; one with arguments refuses
// what is no object. The lines are checked as written.
TEST_F(DriverTest, CommandsWithoutArgumentsRunWhateverTheArgumentsHold) {
  CommandOperations ops;
  ops.mesh_stop = []() -> Answer { return Json(nullptr); };
  ops.mesh_peers = []() -> Answer {
    return shell::Reply::written(R"([{"id":"p","nick":"n","chans":[]}])");
  };
  // mesh_stop and mesh_peers take no arguments and must answer the same whatever args holds.
  // mesh_join needs chans and refuses each non-object, while null is treated like absent
  // arguments.
  struct Case {
    std::string args;
    std::string join_refusal;  // what mesh_join, which reads `chans`, answers
  } cases[] = {
      {R"("text")", "the arguments must be a JSON object, found string"},
      {"5", "the arguments must be a JSON object, found number"},
      {"true", "the arguments must be a JSON object, found boolean"},
      {"[[1]]", "the arguments must be a JSON object, found array"},
      {"{}", "missing required key `chans`"},
      {"null", "missing required key `chans`"},  // as if no arguments were given
  };
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (const char* cmd : {"mesh_stop", "mesh_peers", "mesh_join"}) {
      // Ids are the command name followed by the case index, such as mesh_join4; doubled braces
      // are literal braces in fmt.
      requests.push_back(
          fmt::format(R"({{"id":"{}{}","cmd":"{}","args":{}}})", cmd, i, cmd, cases[i].args));
    }
  }
  run(lines(requests), std::move(ops));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (
        const std::string& line : {
            // The mesh_peers reply was given as written text, and it must appear in the output
            // exactly as written.
            fmt::format(R"({{"id":"mesh_stop{}","ok":null}})", i),
            fmt::format(R"({{"id":"mesh_peers{}","ok":[{{"id":"p","nick":"n","chans":[]}}]}})", i),
            fmt::format(
                R"({{"id":"mesh_join{}","err":"invalid args `chans` for command `mesh_join`: {}"}})",
                i, cases[i].join_refusal),
        }) {
      // Each expected line, with its newline, must occur somewhere in the raw output.
      EXPECT_NE(raw_output.find(line + "\n"), std::string::npos) << line << "\n" << raw_output;
    }
  }
}

TEST_F(DriverTest, BadInputIsAnsweredAndNeverStopsTheLoop) {
  // A 5 MiB message, under the 6 MiB line limit passed below, so that request is accepted.
  const std::string big_message(5 << 20, 'b');
  CommandOperations ops;
  ops.mesh_stop = []() -> Answer { return Json(nullptr); };
  // Twelve lines give eleven outputs because the empty line gets no answer. Five errors carry a
  // null id, in input order: text that is not JSON, a line with a byte that is not valid UTF-8, a
  // top-level array, 600 nested arrays, and a 7 MiB line over the 6,291,456-byte (6 << 20) limit.
  auto output = run(
      lines({
          "not json at all",
          "{\"id\":1,\"cmd\":\"js_log\xFF\"}",
          "[1,2,3]",
          R"({"id":2})",
          std::string(600, '[') + std::string(600, ']'),
          std::string(7 << 20, 'x'),
          "",
          R"({"id":3,"cmd":"js\u0000log\u001b[31m"})",
          R"({"id":4,"cmd":"js_log","args":{"level":"debug","message":")" + big_message + R"("}})",
          R"({"id":5,"cmd":"js_log","args":"not an object"})",
          R"({"id":6,"cmd":"mesh_stop","args":[1,2]})",
          R"({"id":7,"cmd":"plugin:notification|is_permission_granted"})",
      }),
      std::move(ops), 6 << 20);
  ASSERT_EQ(output.size(), 11u) << raw_output.substr(0, 2000);
  std::vector<Json> anonymous;
  for (const auto& line : output) {
    if (line["id"].is_null()) {
      anonymous.push_back(line["err"]);
    }
  }
  ASSERT_EQ(anonymous.size(), 5u);
  EXPECT_TRUE(anonymous[0].get<std::string>().starts_with("request is not JSON: "));
  EXPECT_TRUE(anonymous[1].get<std::string>().starts_with("request is not JSON: "));
  EXPECT_EQ(anonymous[2], "request is not a JSON object, found array");
  EXPECT_EQ(anonymous[3], "request nests deeper than 512 levels");
  EXPECT_EQ(anonymous[4], "request line longer than 6291456 bytes");
  auto by_id = answers(output);
  EXPECT_EQ(by_id["2"]["err"], "request has no \"cmd\" text");
  // NUL and escape characters in the command name are kept as they are. The expected name is 11
  // bytes, built with an explicit length so that the NUL does not end it.
  EXPECT_EQ(by_id["3"]["err"], "command " + std::string("js\0log\x1b[31m", 11) + " not found");
  EXPECT_EQ(by_id["4"]["ok"], Json(nullptr));
  EXPECT_EQ(by_id["5"]["err"],
            "invalid args `level` for command `js_log`: the arguments must be a JSON object, "
            "found string");
  // mesh_stop takes no arguments, so an array in args does not stop it.
  EXPECT_EQ(by_id["6"]["ok"], Json(nullptr)) << by_id["6"];
  EXPECT_EQ(by_id["7"]["ok"], true);
}

}  // namespace
}  // namespace pexil::headless
