/*
 * Writes whole lines under one lock, retrying after partial writes and interruptions, and stops
 * for good after a write error or an exit request.
 */
#include "headless/protocol_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace pexil::headless {

void ProtocolOutput::write_line(std::string_view line) {
  std::string data;
  data.reserve(line.size() + 1);
  data.append(line);
  data.push_back('\n');
  std::lock_guard lock(mutex_);
  std::size_t written = 0;
  while (!broken_ && written < data.size()) {
    ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // Any other error, such as EPIPE once the reader has gone, drops this line and every later
      // one.
      broken_ = true;
    } else {
      written += static_cast<std::size_t>(n);
    }
  }
}

void ProtocolOutput::close_for_exit() {
  std::lock_guard lock(mutex_);
  broken_ = true;
}

}  // namespace pexil::headless
