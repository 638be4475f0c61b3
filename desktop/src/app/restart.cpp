#include "app/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/panic.hpp"
#include "base/result.hpp"

namespace pexil::app {

std::string current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

void restart_executable(const std::string& path) {
  if (path.empty()) {
    panic("unable to restart Pexil: the executable's path is unknown");
  }
  // The program reads no command-line options, so the new process gets none.
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  panic("unable to restart Pexil: " + os_error_text(errno));
}

}  // namespace pexil::app
