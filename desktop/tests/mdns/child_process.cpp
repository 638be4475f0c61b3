/*
 * Starts a helper program with its stdin and stdout tied to two pipes, then sends it
 * newline-terminated lines and reads its output back one line at a time. Output accumulates in
 * buffered_, so bytes after the first newline of a read are kept for the next read_line call. The
 * destructor closes both pipe ends, then kills and reaps the child, so a helper that never exits
 * cannot outlive its object.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pexil::mdns::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int to_child[2];
  int from_child[2];
  // O_CLOEXEC keeps the pipe ends out of the executed program; the copies dup2 makes on 0 and 1 do
  // not carry the flag and stay open. If either pipe fails, pid_ stays -1 and running() reports
  // false.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    std::vector<char*> args;
    for (const auto& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a full path; _exit(127) ends a child whose
    // exec failed without running the parent's exit handlers.
    execv(args[0], args.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  input_ = to_child[1];
  output_ = from_child[0];
}

ChildProcess::~ChildProcess() {
  close_input();
  if (output_ >= 0) {
    close(output_);
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::write_line(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  // Loops over partial writes; a failed write drops the rest of the line.
  while (input_ >= 0 && done < text.size()) {
    const ssize_t written = write(input_, text.data() + done, text.size() - done);
    if (written <= 0) {
      return;
    }
    done += static_cast<std::size_t>(written);
  }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || output_ < 0) {
      return std::nullopt;
    }
    pollfd fd{output_, POLLIN, 0};
    // A poll timeout or interruption goes back to recompute the time left, which ends the loop
    // once the deadline passes.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char chunk[4096];
    const ssize_t got = read(output_, chunk, sizeof chunk);
    // End of output or a read error ends the wait with nothing.
    if (got <= 0) {
      return std::nullopt;
    }
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

void ChildProcess::close_input() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
}

}  // namespace pexil::mdns::testing
