// The real `pexil-headless` binary driven over pipes: answers, the log file, bad input, the
// end of input, and addresses handed to a stand-in default handler.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "description/description.hpp"
#include "headless_process.hpp"
#include "temp_folder.hpp"

namespace pexil::headless {
namespace {

using Json = nlohmann::json;
using testing::HeadlessProcess;
using testing::read_file;
using testing::TempFolder;

// Builds the log path the binary is expected to use from the compiled description: state_home,
// then the configured identifier folder, then the product name plus ".log". For an identifier "a"
// and product name "B" it gives state_home/a/B.log.
std::filesystem::path log_file_under(const std::filesystem::path& state_home) {
  const auto description = description::build_description(description::compiled_asset_table());
  return state_home / description.config.identifier / (description.config.product_name + ".log");
}

// Waits (bounded) until `name` appears in `folder` by a rename into it.
bool wait_for_file(const std::filesystem::path& folder, const std::string& name,
                   std::chrono::milliseconds limit) {
  // The descriptor is non-blocking so the drain loop below stops once the event queue is empty
  // instead of waiting for more. IN_CLOEXEC keeps it out of any child started later.
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) {
    return false;
  }
  ::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Existence is checked only after the watch is in place, so a rename that lands between the
  // check and the watch is still seen as an event.
  bool found = std::filesystem::exists(folder / name);
  while (!found) {
    // The time left is recomputed on every pass, so unrelated events in the folder cannot stretch
    // the total wait past `limit`.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd fds[1] = {{watch, POLLIN, 0}};
    // The event contents are never inspected; any wake-up only triggers a fresh existence check. A
    // timeout or a failed poll falls through to the same check and then to the deadline test.
    if (::poll(fds, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      // Drains every queued event so the next poll blocks again rather than returning at once on
      // stale events.
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
    found = std::filesystem::exists(folder / name);
  }
  ::close(watch);
  return found;
}

// Seven lines go in: two valid js_log calls, an unknown command, broken JSON, an array, an object
// without "cmd", and a command name differing only in case. After stdin closes, all answers are
// read and the exit code must be 0.
TEST(HeadlessProcess, AnswersRequestsLogsAndExitsZeroWhenInputCloses) {
  TempFolder folder;
  HeadlessProcess process(PEXIL_HEADLESS_PATH, {{"XDG_STATE_HOME", folder.path().string()}});
  ASSERT_TRUE(process.send(Json{
      {"id", 1}, {"cmd", "js_log"}, {"args", {{"level", "warn"}, {"message", "hello\tpage"}}}}));
  ASSERT_TRUE(process.send(
      Json{{"id", 2}, {"cmd", "js_log"}, {"args", {{"level", "debug"}, {"message", "hidden"}}}}));
  ASSERT_TRUE(process.send_line(R"({"id":"u","cmd":"mesh_teleport","args":{}})"));
  ASSERT_TRUE(process.send_line("{broken"));
  ASSERT_TRUE(process.send_line("[]"));
  ASSERT_TRUE(process.send_line(R"({"id":{"nested":[1]},"args":{}})"));
  ASSERT_TRUE(
      process.send_line(R"({"id":3,"cmd":"JS_LOG","args":{"level":"warn","message":"x"}})"));
  process.close_input();

  auto output = process.read_all();
  ASSERT_EQ(process.wait_exit(), 0);
  std::map<std::string, Json> answers;
  std::vector<std::string> anonymous;
  // Answers are keyed by their id dumped as JSON text, so id 1 becomes "1", "u" becomes "\"u\""
  // and the nested object its compact form. Lines whose id is null go to `anonymous` in output
  // order.
  for (const auto& line : output) {
    ASSERT_TRUE(line.contains("id")) << line;
    if (line["id"].is_null()) {
      anonymous.push_back(line["err"]);
    } else {
      answers[line["id"].dump()] = line;
    }
  }
  EXPECT_EQ(answers["1"], Json::parse(R"({"id":1,"ok":null})"));
  EXPECT_EQ(answers["2"], Json::parse(R"({"id":2,"ok":null})"));
  EXPECT_EQ(answers["\"u\""]["err"], "command mesh_teleport not found");
  EXPECT_EQ(answers[R"({"nested":[1]})"]["err"], "request has no \"cmd\" text");
  EXPECT_EQ(answers["3"]["err"], "command JS_LOG not found");
  // The two null-id errors must come from "{broken" and "[]" in the order they were sent, so this
  // relies on answers keeping input order.
  ASSERT_EQ(anonymous.size(), 2u);
  EXPECT_TRUE(anonymous[0].starts_with("request is not JSON: ")) << anonymous[0];
  EXPECT_EQ(anonymous[1], "request is not a JSON object, found array");

  const std::string log = read_file(log_file_under(folder.path()));
  // The warn message must reach the log with its tab kept. The debug message "hidden" must be
  // absent, so debug sits below the logging threshold.
  EXPECT_NE(log.find("][pexil_desktop_lib][WARN] [JS] hello\tpage\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
}

// Sends an 8 MiB message (8 << 20 = 8,388,608 bytes) and a 3 MiB command name, so lines of several
// megabytes must pass in both directions.
TEST(HeadlessProcess, ARequestOfSeveralMegabytesIsAnswered) {
  TempFolder folder;
  HeadlessProcess process(PEXIL_HEADLESS_PATH, {{"XDG_STATE_HOME", folder.path().string()}});
  const std::string message(8 << 20, 'q');
  ASSERT_TRUE(process.send(
      Json{{"id", 1}, {"cmd", "js_log"}, {"args", {{"level", "info"}, {"message", message}}}}));
  ASSERT_TRUE(process.send(Json{{"id", 2}, {"cmd", std::string(3 << 20, 'n')}}));
  auto first = process.answer_to(1);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["ok"], Json(nullptr));
  auto second = process.answer_to(2);
  ASSERT_TRUE(second);
  // The error repeats the whole command name, so this answer line is itself over 3 MiB long.
  EXPECT_EQ((*second)["err"], "command " + std::string(3 << 20, 'n') + " not found");
  process.close_input();
  EXPECT_EQ(process.wait_exit(), 0);
  // The log must be bigger than the message alone, which shows the full 8 MiB text was written to
  // it.
  EXPECT_GT(std::filesystem::file_size(log_file_under(folder.path())), message.size());
}

// A default handler for web addresses that only writes the address it was given to a file.
class StandInHandler {
 public:
  // The script writes its first argument to opened.part and then renames it into out/opened. The
  // rename makes the finished file appear in one step, matching the IN_MOVED_TO watch in
  // wait_for_file. The desktop entry and mimeapps.list make the script the default for http, https
  // and mailto.
  StandInHandler() {
    const auto root = folder_.path();
    folder_.write("handler.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" +
                                    (root / "opened.part").string() + "'\nmv '" +
                                    (root / "opened.part").string() + "' '" +
                                    (root / "out" / "opened").string() + "'\n");
    // Without the execute bit the desktop entry's Exec line could not run the script.
    std::filesystem::permissions(root / "handler.sh", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root / "out");
    std::filesystem::create_directories(root / "empty");
    folder_.write("data/applications/pexil-test-opener.desktop",
                  "[Desktop Entry]\nType=Application\nName=Stand-in opener\nExec=" +
                      (root / "handler.sh").string() +
                      " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                      "x-scheme-handler/mailto;\nNoDisplay=true\n");
    folder_.write("config/mimeapps.list",
                  "[Default Applications]\n"
                  "x-scheme-handler/http=pexil-test-opener.desktop\n"
                  "x-scheme-handler/https=pexil-test-opener.desktop\n"
                  "x-scheme-handler/mailto=pexil-test-opener.desktop\n");
  }

  // The environment that makes it the only handler the child can find.
  std::map<std::string, std::string> environment() const {
    const auto root = folder_.path();
    // The user data and config folders point into the temporary folder and the system-wide ones at
    // an empty folder, so no installed handler can be found. The state home also lives here, so
    // the log stays inside the folder.
    return {{"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_DATA_DIRS", (root / "empty").string()},
            {"XDG_CONFIG_DIRS", (root / "empty").string()},
            {"XDG_STATE_HOME", (root / "state").string()}};
  }
  // Only the finished, renamed file ever appears in this folder.
  std::filesystem::path out() const { return folder_.path() / "out"; }

 private:
  // Owns every file above; destroying the handler removes the script, the entries and the output.
  TempFolder folder_;
};

// The address has a query and a percent escape, which must reach the handler byte for byte plus
// printf's line feed. The file is awaited only after the answer arrives, bounded at 20 seconds.
TEST(HeadlessProcess, OpensAnAllowedAddressWithTheDefaultHandler) {
  StandInHandler handler;
  HeadlessProcess process(PEXIL_HEADLESS_PATH, handler.environment());
  const std::string address = "https://example.invalid/path?q=1&r=two%20words";
  ASSERT_TRUE(process.send(
      Json{{"id", 1}, {"cmd", "plugin:opener|open_url"}, {"args", {{"url", address}}}}));
  auto answer = process.answer_to(1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Json{{"id", 1}, {"ok", nullptr}}));
  ASSERT_TRUE(wait_for_file(handler.out(), "opened", std::chrono::seconds(20)));
  EXPECT_EQ(read_file(handler.out() / "opened"), address + "\n");
  process.close_input();
  EXPECT_EQ(process.wait_exit(), 0);
}

// String addresses double as request ids, so each refusal is matched to its own request. The error
// must name the address exactly.
TEST(HeadlessProcess, RefusesAddressesOutsideTheOpenerScope) {
  StandInHandler handler;
  HeadlessProcess process(PEXIL_HEADLESS_PATH, handler.environment());
  for (const char* address : {"file:///etc/passwd", "ftp://example.invalid/"}) {
    ASSERT_TRUE(process.send(
        Json{{"id", address}, {"cmd", "plugin:opener|open_url"}, {"args", {{"url", address}}}}));
    auto answer = process.answer_to(address);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["err"], std::string("Not allowed to open url ") + address);
  }
  process.close_input();
  EXPECT_EQ(process.wait_exit(), 0);
}

// The config and data homes point at folders under out that are never created, and the system
// folders are already empty, so no default handler exists. Only a non-empty error is required, not
// its wording.
TEST(HeadlessProcess, AnAddressWithoutAHandlerIsAnsweredWithTheSystemsError) {
  StandInHandler handler;
  auto environment = handler.environment();
  // No defaults at all: nothing handles the address.
  environment["XDG_CONFIG_HOME"] = (handler.out() / "no-config").string();
  environment["XDG_DATA_HOME"] = (handler.out() / "no-data").string();
  HeadlessProcess process(PEXIL_HEADLESS_PATH, environment);
  ASSERT_TRUE(process.send_line(
      R"({"id":1,"cmd":"plugin:opener|open_url","args":{"url":"tel:+15550100"}})"));
  auto answer = process.answer_to(1);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->contains("err")) << *answer;
  EXPECT_FALSE((*answer)["err"].get<std::string>().empty());
  process.close_input();
  EXPECT_EQ(process.wait_exit(), 0);
}

}  // namespace
}  // namespace pexil::headless
