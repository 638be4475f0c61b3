// The command dispatcher: exact names, argument decoding and refusals, threads, answers.

#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread.hpp"
#include "invocation_probe.hpp"
#include "process_runtime.hpp"
#include "recording_backend.hpp"

namespace pexil::commands {
namespace {

using Json = nlohmann::json;
using testing::AnswerProbe;
using testing::make_invocation;

// One recorded operation call. on_main is taken from on_main_thread() at the moment of the call,
// which lets tests check which thread ran the operation.
struct Call {
  std::string operation;
  Json arguments;  // the decoded arguments, as JSON
  bool on_main = false;
};

// Operation slots that record every call and answer with a fixed value.
class CallLog {
 public:
  // Called from inside the operations, so it records the thread of the caller. The mutex is needed
  // because main-thread commands and runtime tasks both add calls.
  void add(std::string operation, Json arguments) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(operation), std::move(arguments), on_main_thread()});
  }
  // Returns a copy made under the lock, so tests can read it while tasks may still be adding
  // calls.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // mutable so that the const calls() can lock it.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Every slot stores its decoded arguments as a JSON array in parameter order (an empty array for
// no arguments) and answers a fixed value. start_device_link answers through its callback rather
// than a return value.
CommandOperations recording_operations(const std::shared_ptr<CallLog>& log) {
  CommandOperations ops;
  ops.mesh_start = [log](const shell::ShellHandle&, const std::string& nick) -> Answer {
    log->add("mesh_start", {nick});
    return Json{{"id", "node"}};
  };
  ops.mesh_stop = [log]() -> Answer {
    log->add("mesh_stop", Json::array());
    return Json(nullptr);
  };
  ops.mesh_join = [log](const std::vector<std::string>& chans) -> Answer {
    log->add("mesh_join", {chans});
    return Json(nullptr);
  };
  ops.mesh_send = [log](const std::string& chan, const std::string& body, const std::string& kind,
                        const std::string& reply_to) -> Answer {
    log->add("mesh_send", {chan, body, kind, reply_to});
    return Json{{"reply_to", reply_to}};
  };
  ops.mesh_send_to = [log](const std::string& peer, const std::string& t, const Json& d) -> Answer {
    log->add("mesh_send_to", {peer, t, d});
    return Json(nullptr);
  };
  ops.mesh_peers = [log]() -> Answer {
    log->add("mesh_peers", Json::array());
    return Json::array();
  };
  ops.check_for_updates = [log](const shell::ShellHandle&) -> Answer {
    log->add("check_for_updates", Json::array());
    return Json("0.3.0");
  };
  ops.install_update = [log](const shell::ShellHandle&) -> MaybeAnswer {
    log->add("install_update", Json::array());
    // An empty optional makes the dispatcher send no answer at all (see
    // ASuccessfulInstallationNeverAnswers), so EveryCommandOfTheTableIsHandled leaves
    // install_update out.
    return std::optional<Json>();
  };
  ops.start_device_link = [log](const shell::ShellHandle&, const std::string& server,
                                const std::optional<std::string>& web, AnswerCallback answer) {
    // An absent web and a null web both reach this operation as nullopt, so both are stored as
    // null.
    log->add("start_device_link", {server, web ? Json(*web) : Json(nullptr)});
    answer(Json("token"));
  };
  ops.convert_notify_to_panel = [log](const shell::ShellHandle&) -> Answer {
    log->add("convert_notify_to_panel", Json::array());
    return Json(nullptr);
  };
  return ops;
}

class DispatcherTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::RecordingBackend> backend =
      std::make_shared<testing::RecordingBackend>();
  // An empty Description, and a log created before the dispatcher that captures it.
  shell::ShellHandle handle = testing::make_test_handle(
      backend, std::make_shared<description::Description>(), testing::process_runtime());
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  Dispatcher dispatcher{recording_operations(log)};

  // Dispatches and waits for the answer; false when the name was not handled.
  bool call(const std::string& name, Json args, const std::shared_ptr<AnswerProbe>& probe) {
    // When the dispatcher does not claim the name, this returns at once and does not wait for an
    // answer that will never come.
    auto invocation = make_invocation(name, std::move(args), handle, probe);
    if (!dispatcher.dispatch(invocation)) {
      return false;
    }
    EXPECT_TRUE(probe->wait()) << name << " was never answered";
    return true;
  }
};

// Matching is exact: it is case-sensitive, trims nothing, accepts no prefix and does not strip
// "plugin:". An unclaimed name is never answered and runs no operation.
TEST_F(DispatcherTest, NamesThatAreNotExactlyACommandAreNotHandled) {
  for (const char* name : {"JS_LOG", "Mesh_start", "mesh_stop ", " mesh_stop", "mesh_send_t",
                           "mesh_", "mesh_send_to_", "", "js_log\n", "plugin:js_log"}) {
    auto probe = std::make_shared<AnswerProbe>();
    auto invocation = make_invocation(name, Json::object(), handle, probe);
    EXPECT_FALSE(dispatcher.dispatch(invocation)) << '"' << name << '"';
    EXPECT_FALSE(probe->answered());
  }
  EXPECT_TRUE(log->calls().empty());
}

TEST_F(DispatcherTest, EveryCommandOfTheTableIsHandled) {
  // Each command gets valid arguments. calls() == 1 checks that the answer is sent exactly once.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"js_log", {{"level", "info"}, {"message", "m"}}},
      {"mesh_start", {{"nick", "ann"}}},
      {"mesh_stop", Json::object()},
      {"mesh_join", {{"chans", {"a"}}}},
      {"mesh_send", {{"chan", "c"}, {"body", "b"}, {"kind", "k"}, {"replyTo", "r"}}},
      {"mesh_send_to", {{"peer", "p"}, {"t", "x"}, {"d", 1}}},
      {"mesh_peers", Json::object()},
      {"check_for_updates", Json::object()},
      {"start_device_link", {{"server", "https://s"}}},
      {"convert_notify_to_panel", Json::object()},
  };
  for (const auto& [name, args] : calls) {
    auto probe = std::make_shared<AnswerProbe>();
    ASSERT_TRUE(call(name, args, probe)) << name;
    EXPECT_TRUE(probe->ok()) << name << ": " << probe->error();
    EXPECT_EQ(probe->calls(), 1) << name;
  }
}

struct Refusal {
  std::string command;
  Json args;
  std::string error;
};

// Each argument kind's refusal, and the first bad key wins over later ones.
TEST_F(DispatcherTest, TheFirstMissingOrIllTypedArgumentIsRefusedAndNothingRuns) {
  // Keys are checked in the command's own order: level comes before message, and for mesh_send,
  // chan fails before the missing body. The mesh_send key is spelled replyTo, so reply_to does not
  // count. An array of arguments is reported against the first key. Each refusal is answered once,
  // and no operation runs.
  const std::vector<Refusal> refusals = {
      {"js_log", Json::object(),
       "invalid args `level` for command `js_log`: missing required key `level`"},
      {"js_log",
       {{"level", "warn"}},
       "invalid args `message` for command `js_log`: missing required key `message`"},
      {"js_log",
       {{"level", 3}, {"message", "m"}},
       "invalid args `level` for command `js_log`: expected a string, found number"},
      {"js_log", Json::array({"warn", "m"}),
       "invalid args `level` for command `js_log`: the arguments must be a JSON object, found "
       "array"},
      {"mesh_start",
       {{"nick", nullptr}},
       "invalid args `nick` for command `mesh_start`: expected a string, found null"},
      {"mesh_join", Json::object(),
       "invalid args `chans` for command `mesh_join`: missing required key `chans`"},
      {"mesh_join",
       {{"chans", "general"}},
       "invalid args `chans` for command `mesh_join`: expected an array of strings, found string"},
      {"mesh_join",
       {{"chans", {"a", 2}}},
       "invalid args `chans` for command `mesh_join`: expected a string at index 1, found number"},
      {"mesh_send",
       {{"chan", "c"}, {"body", "b"}, {"kind", ""}, {"reply_to", ""}},
       "invalid args `replyTo` for command `mesh_send`: missing required key `replyTo`"},
      {"mesh_send",
       {{"chan", "c"}, {"body", "b"}, {"kind", ""}, {"replyTo", nullptr}},
       "invalid args `replyTo` for command `mesh_send`: expected a string, found null"},
      {"mesh_send",
       {{"chan", 1}, {"kind", nullptr}},
       "invalid args `chan` for command `mesh_send`: expected a string, found number"},
      {"mesh_send_to",
       {{"peer", "p"}, {"t", "x"}},
       "invalid args `d` for command `mesh_send_to`: missing required key `d`"},
      {"mesh_send_to",
       {{"peer", "p"}, {"t", false}, {"d", 1}},
       "invalid args `t` for command `mesh_send_to`: expected a string, found boolean"},
      {"start_device_link",
       {{"web", "https://w"}},
       "invalid args `server` for command `start_device_link`: missing required key `server`"},
      {"start_device_link",
       {{"server", "https://s"}, {"web", 5}},
       "invalid args `web` for command `start_device_link`: expected a string or null, found "
       "number"},
  };
  for (const auto& refusal : refusals) {
    auto probe = std::make_shared<AnswerProbe>();
    ASSERT_TRUE(call(refusal.command, refusal.args, probe)) << refusal.command;
    EXPECT_EQ(probe->error(), refusal.error) << refusal.args.dump();
    EXPECT_EQ(probe->calls(), 1);
  }
  EXPECT_TRUE(log->calls().empty());
}

// mesh_send without replyTo is a main-thread command refused while arguments are decoded. The
// probe is answered before dispatch returns, and after the pump no call, event, exit or restart
// has happened.
TEST_F(DispatcherTest, ARefusedMainThreadCommandLeavesEverythingUntouched) {
  backend->add_window("main");
  auto probe = std::make_shared<AnswerProbe>();
  auto invocation =
      make_invocation("mesh_send", {{"chan", "c"}, {"body", "b"}, {"kind", "k"}}, handle, probe);
  ASSERT_TRUE(dispatcher.dispatch(invocation));
  EXPECT_TRUE(probe->answered());
  EXPECT_FALSE(probe->ok());
  backend->pump();
  EXPECT_TRUE(log->calls().empty());
  EXPECT_TRUE(backend->events().empty());
  EXPECT_TRUE(backend->exits().empty());
  EXPECT_EQ(backend->restarts(), 0);
}

// Each case adds exactly one recorded call. Strings reach the operation verbatim, with spaces and
// newlines kept. Extra keys are ignored. A no-argument command accepts even an array, while js_log
// refuses one. An absent web and a null web come out the same.
TEST_F(DispatcherTest, DecodedValuesReachTheOperationsInOrder) {
  struct Case {
    std::string command;
    Json args;
    Json expected;  // the decoded arguments as the operation saw them
  };
  const std::vector<Case> cases = {
      {"mesh_send",
       {{"chan", "c"}, {"body", ""}, {"kind", ""}, {"replyTo", "n_1"}},
       {"c", "", "", "n_1"}},
      {"mesh_send",
       {{"chan", " c "}, {"body", "two\nlines"}, {"kind", "me"}, {"replyTo", ""}},
       {" c ", "two\nlines", "me", ""}},
      {"mesh_send_to",
       {{"peer", "p"}, {"t", "file.ack"}, {"d", nullptr}},
       {"p", "file.ack", nullptr}},
      {"mesh_send_to",
       {{"peer", "p"}, {"t", "x"}, {"d", {{"k", [] { return Json::array(); }()}}}},
       {"p", "x", {{"k", Json::array()}}}},
      // Written out: a braced lone array is copied by one compiler and wrapped by another.
      {"mesh_join", {{"chans", Json::array()}}, Json::array({Json::array()})},
      {"mesh_stop", {{"anything", 1}, {"app", "x"}}, Json::array()},
      {"mesh_peers", Json::array({1, 2}), Json::array()},
      {"start_device_link", {{"server", "https://s"}}, {"https://s", nullptr}},
      {"start_device_link", {{"server", "https://s"}, {"web", nullptr}}, {"https://s", nullptr}},
      {"start_device_link",
       {{"server", "https://s"}, {"web", "https://w"}},
       {"https://s", "https://w"}},
  };
  for (const auto& c : cases) {
    // The count before the call lets each case check that exactly one new call was added.
    auto before = log->calls().size();
    auto probe = std::make_shared<AnswerProbe>();
    ASSERT_TRUE(call(c.command, c.args, probe)) << c.command;
    ASSERT_TRUE(probe->ok()) << c.command << ": " << probe->error();
    auto calls = log->calls();
    ASSERT_EQ(calls.size(), before + 1) << c.command;
    EXPECT_EQ(calls.back().operation, c.command);
    EXPECT_EQ(calls.back().arguments, c.expected) << c.args.dump();
  }
}

// On these commands the operation runs and answers inside dispatch, on the calling thread. The
// test thread counts as main here, so each recorded call has on_main set.
TEST_F(DispatcherTest, MainThreadCommandsAnswerBeforeDispatchReturns) {
  for (const char* name : {"mesh_stop", "mesh_peers", "convert_notify_to_panel"}) {
    auto probe = std::make_shared<AnswerProbe>();
    auto invocation = make_invocation(name, Json::object(), handle, probe);
    ASSERT_TRUE(dispatcher.dispatch(invocation));
    EXPECT_TRUE(probe->answered()) << name;
    EXPECT_EQ(probe->thread(), std::this_thread::get_id()) << name;
  }
  for (const auto& call : log->calls()) {
    EXPECT_TRUE(call.on_main) << call.operation;
  }
}

// The answer comes from a runtime thread and not the test's thread, and the recorded call has
// on_main false.
TEST_F(DispatcherTest, TaskCommandsRunAndAnswerOnTheRuntime) {
  auto probe = std::make_shared<AnswerProbe>();
  ASSERT_TRUE(call("check_for_updates", Json::object(), probe));
  EXPECT_EQ(probe->value(), "0.3.0");
  EXPECT_NE(probe->thread(), std::this_thread::get_id());
  ASSERT_EQ(log->calls().size(), 1u);
  EXPECT_FALSE(log->calls()[0].on_main);

  // The refusal of a task command's argument comes from the task too.
  auto refused = std::make_shared<AnswerProbe>();
  ASSERT_TRUE(call("start_device_link", Json::object(), refused));
  EXPECT_NE(refused->thread(), std::this_thread::get_id());
}

// The operation's failure text is passed to the page without any prefix.
TEST_F(DispatcherTest, OperationErrorsReachThePageUnchanged) {
  CommandOperations ops;
  ops.mesh_send = [](const std::string&, const std::string&, const std::string&,
                     const std::string&) -> Answer { return fail("nearby mode is not running"); };
  Dispatcher failing(std::move(ops));
  auto probe = std::make_shared<AnswerProbe>();
  auto invocation = make_invocation(
      "mesh_send", {{"chan", "c"}, {"body", "b"}, {"kind", ""}, {"replyTo", ""}}, handle, probe);
  ASSERT_TRUE(failing.dispatch(invocation));
  EXPECT_EQ(probe->error(), "nearby mode is not running");
}

// An empty slot answers "<name> is not available in this build yet", and this holds for
// main-thread and task commands alike.
TEST_F(DispatcherTest, CommandsWithoutAnOperationSayTheyAreNotAvailable) {
  Dispatcher empty(CommandOperations{});
  for (const char* name : {"mesh_stop", "mesh_peers", "check_for_updates", "install_update",
                           "convert_notify_to_panel"}) {
    auto probe = std::make_shared<AnswerProbe>();
    auto invocation = make_invocation(name, Json::object(), handle, probe);
    ASSERT_TRUE(empty.dispatch(invocation));
    ASSERT_TRUE(probe->wait());
    EXPECT_EQ(probe->error(), std::string(name) + " is not available in this build yet");
  }
  // Arguments are still checked first.
  auto probe = std::make_shared<AnswerProbe>();
  // mesh_start without nick is refused for its argument even though no operation exists, so
  // decoding comes before the check for a missing operation.
  auto invocation = make_invocation("mesh_start", Json::object(), handle, probe);
  ASSERT_TRUE(empty.dispatch(invocation));
  EXPECT_EQ(probe->error(),
            "invalid args `nick` for command `mesh_start`: missing required key `nick`");
}

// True once the probe is owned by the test alone: the invocation that held its responder has
// been dropped, so its task has ended.
bool task_ended(const std::shared_ptr<AnswerProbe>& probe) {
  // The test's pointer is one owner, and the invocation's responder holds another while its task
  // runs. The loop checks every 5 ms and gives up after 10 s.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (probe.use_count() > 1) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Three outcomes are tested: an empty optional, a failure and a value. Only the failure and the
// value produce an answer. The empty optional leaves the probe unanswered even after its task has
// ended.
TEST_F(DispatcherTest, ASuccessfulInstallationNeverAnswers) {
  const std::vector<MaybeAnswer> outcomes = {std::optional<Json>(), fail("signature mismatch"),
                                             std::optional<Json>(Json("odd"))};
  for (const auto& outcome : outcomes) {
    CommandOperations ops;
    ops.install_update = [outcome](const shell::ShellHandle&) -> MaybeAnswer { return outcome; };
    Dispatcher installing(std::move(ops));
    auto probe = std::make_shared<AnswerProbe>();
    {
      // The invocation lives only inside this block, so after it ends only the task holds the
      // probe, and task_ended can see the task finish.
      auto invocation = make_invocation("install_update", Json::object(), handle, probe);
      ASSERT_TRUE(installing.dispatch(invocation));
    }
    ASSERT_TRUE(task_ended(probe));

    if (!outcome) {
      EXPECT_EQ(probe->error(), "signature mismatch");
    } else if (outcome->has_value()) {
      EXPECT_EQ(probe->value(), "odd");
    } else {
      EXPECT_FALSE(probe->answered());
    }
  }
}

// All three waiting commands block on one gate. Filling the runtime up to kMostWaitingTasks makes
// any further waiting command be refused during dispatch itself, while js_log, a task that does
// not wait, is still run.
TEST_F(DispatcherTest, WaitingCommandsBeyondTheBoundAreRejectedAtOnce) {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  CommandOperations ops;
  const std::vector<std::string> waiting_names = {"start_device_link", "install_update",
                                                  "check_for_updates"};
  ops.start_device_link = [gate](const shell::ShellHandle&, const std::string&,
                                 const std::optional<std::string>&, AnswerCallback answer) {
    gate.wait();
    answer(Json("token"));
  };
  ops.install_update = [gate](const shell::ShellHandle&) -> MaybeAnswer {
    gate.wait();
    return fail("signature mismatch");
  };
  ops.check_for_updates = [gate](const shell::ShellHandle&) -> Answer {
    gate.wait();
    return Json(nullptr);
  };
  Dispatcher waiting(std::move(ops));
  auto own = testing::make_test_handle(backend, std::make_shared<description::Description>(),
                                       std::make_shared<shell::TaskRuntime>(1));
  auto send = [&](const std::string& name) {
    auto probe = std::make_shared<AnswerProbe>();
    Json args = name == "start_device_link" ? Json{{"server", "https://s"}} : Json::object();
    auto invocation = make_invocation(name, std::move(args), own, probe);
    EXPECT_TRUE(waiting.dispatch(invocation));
    return probe;
  };

  std::vector<std::shared_ptr<AnswerProbe>> held;
  for (std::size_t i = 0; i < shell::TaskRuntime::kMostWaitingTasks; ++i) {
    // Cycling through the names with i % 3 fills the bound with all three kinds of waiting
    // command.
    held.push_back(send(waiting_names[i % waiting_names.size()]));
  }
  const std::string refusal = "too many commands are waiting at once (" +
                              std::to_string(shell::TaskRuntime::kMostWaitingTasks) +
                              " wait on the network or the user already)";
  for (const auto& name : waiting_names) {
    auto refused = send(name);
    ASSERT_TRUE(refused->answered()) << name;  // before the dispatcher returned
    EXPECT_EQ(refused->error(), refusal) << name;
  }
  // The pool still answers short commands.
  auto log_line = std::make_shared<AnswerProbe>();
  auto line = make_invocation("js_log", {{"level", "info"}, {"message", "m"}}, own, log_line);
  ASSERT_TRUE(waiting.dispatch(line));
  EXPECT_TRUE(log_line->wait());

  // Opening the gate frees every held task. Each held probe must then be answered, install_update
  // with its failure.
  open.set_value();
  for (const auto& probe : held) {
    EXPECT_TRUE(probe->wait());
  }
}

// js_log runs as a task like the waiting commands, and the mesh commands and
// convert_notify_to_panel run on the main thread. A name that differs only in case has no row.
TEST(CommandRuns, RowsRunWhereTheTableSays) {
  for (const char* name : {"js_log", "check_for_updates", "install_update", "start_device_link"}) {
    EXPECT_EQ(command_runs(name), Runs::kTask) << name;
  }
  for (const char* name : {"mesh_start", "mesh_stop", "mesh_join", "mesh_send", "mesh_send_to",
                           "mesh_peers", "convert_notify_to_panel"}) {
    EXPECT_EQ(command_runs(name), Runs::kMainThread) << name;
  }
  EXPECT_EQ(command_runs("Mesh_stop"), std::nullopt);
}

}  // namespace
}  // namespace pexil::commands
