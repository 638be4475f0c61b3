/*
 * Starts a program for a test with posix_spawn and lets the test wait for it with a time limit.
 * The child gets the current environment with overrides applied, standard input from /dev/null,
 * and standard output and error truncated into the given files. It runs in a process group of its
 * own. A pidfd opened right after the spawn lets wait poll for the child's end before reaping it
 * with waitpid, and reaped_ records that reaping. The destructor kills the whole group and waits
 * up to ten seconds for its members to go.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "process_tools.hpp"

extern char** environ;

namespace pexil::testing {
ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::map<std::string, std::optional<std::string>>& overrides,
                           const std::filesystem::path& stdout_file,
                           const std::filesystem::path& stderr_file) {
  // The overrides work on a copy. An empty optional erases the name, so {"DISPLAY", nullopt}
  // leaves the child with no DISPLAY at all.
  std::map<std::string, std::string> environment = current_environment();
  for (const auto& [name, value] : overrides) {
    if (value) {
      environment[name] = *value;
    } else {
      environment.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) {
    entries.push_back(name + "=" + value);
  }
  // envp points into the strings held by entries, so entries must outlive the posix_spawn call.
  // The closing nullptr ends the list, as exec requires.
  std::vector<char*> envp;
  for (auto& entry : entries) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string path = program.string();
  // The program path is argv[0] and the only argument.
  char* argv[] = {path.data(), nullptr};
  // A process group of its own, so that the helpers it starts (WebKit's processes) end
  // with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, which is what the destructor's kill(-pid_) relies
  // on.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  // When the spawn fails, pid_ stays -1, so started() is false and both wait and the destructor do
  // nothing.
  if (posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data()) == 0) {
    pid_ = pid;
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    // The SIGKILL has just been sent, so this waitpid only reaps a child that wait had not already
    // reaped.
    if (!reaped_) {
      ::waitpid(pid_, nullptr, 0);
    }
    // The test removes the child's folders next; nothing of the group may still write there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (group_running(pid_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (pidfd_ >= 0) {
    ::close(pidfd_);
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || reaped_) {
    return std::nullopt;
  }
  pollfd entry{pidfd_, POLLIN, 0};
  // A result of 1 means the pidfd became readable, that is, the child ended. A timeout gives 0 and
  // an error gives -1, and both yield nothing.
  if (::poll(&entry, 1, static_cast<int>(limit.count())) != 1) {
    return std::nullopt;
  }
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) {
    return std::nullopt;
  }
  reaped_ = true;
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  // For example, a child killed by SIGKILL (9) gives -9.
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

}  // namespace pexil::testing
