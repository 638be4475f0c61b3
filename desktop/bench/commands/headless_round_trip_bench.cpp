// Requests per second through the real `pexil-headless` over pipes, against the floor of
// the same pipes through `cat` (a line out and the same line back).
// Run: <build>/desktop/bench/commands/headless_round_trip_bench [requests]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "headless_process.hpp"
#include "temp_folder.hpp"

namespace {

using pexil::testing::HeadlessProcess;
using Clock = std::chrono::steady_clock;

// Sends `count` lines one at a time, each after the previous answer; seconds per line.
double one_at_a_time(HeadlessProcess& process, int count, const std::string& line) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!process.send_line(line) || !process.read_line()) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / count;
}

// Sends all lines at once, then reads every answer; seconds per line.
double pipelined(HeadlessProcess& process, int count, const std::string& line) {
  std::string batch;
  for (int i = 0; i < count; ++i) {
    batch += line + "\n";
  }
  const auto start = Clock::now();
  if (!process.send_raw(batch)) {
    std::exit(1);
  }
  for (int i = 0; i < count; ++i) {
    if (!process.read_line()) {
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const pexil::testing::TempFolder state("pexil-bench");
  const std::map<std::string, std::string> environment = {{"XDG_STATE_HOME", state.path()}};
  const std::string main_thread = R"({"id":1,"cmd":"mesh_peers"})";
  const std::string task = R"({"id":1,"cmd":"js_log","args":{"level":"debug","message":"m"}})";
  const std::string echo = R"({"id":1,"ok":null})";

  HeadlessProcess cat("/bin/cat", environment);
  HeadlessProcess headless(PEXIL_HEADLESS_PATH, environment);
  const double cat_one = one_at_a_time(cat, count, echo);
  const double main_one = one_at_a_time(headless, count, main_thread);
  const double task_one = one_at_a_time(headless, count, task);
  const double cat_batch = pipelined(cat, count, echo);
  const double main_batch = pipelined(headless, count, main_thread);
  const double task_batch = pipelined(headless, count, task);

  std::printf("%d requests each\n", count);
  std::printf(
      "one at a time:  cat %.2f us, main-thread command %.2f us (x%.1f), task command %.2f us "
      "(x%.1f)\n",
      cat_one * 1e6, main_one * 1e6, main_one / cat_one, task_one * 1e6, task_one / cat_one);
  std::printf(
      "pipelined:      cat %.2f us, main-thread command %.2f us (x%.1f), task command %.2f us "
      "(x%.1f)\n",
      cat_batch * 1e6, main_batch * 1e6, main_batch / cat_batch, task_batch * 1e6,
      task_batch / cat_batch);
  cat.close_input();
  headless.close_input();
  headless.wait_exit();
  return 0;
}
