#pragma once
// A hostile HTTP answer for cpp-httplib servers: a chunked body that does not end while the
// client keeps reading. The server stops only when the client goes away, or after
// kEndlessGuardBytes, far past every bound a client under test keeps, so that a client with
// no bound fails its test instead of taking the machine's memory.

#include <httplib.h>

#include <cstddef>
#include <string>

namespace pexil::testing {

inline constexpr std::size_t kEndlessGuardBytes = std::size_t{256} << 20;
inline constexpr std::size_t kEndlessChunkBytes = std::size_t{64} << 10;

inline void send_without_end(httplib::Response& response, const std::string& content_type,
                             char fill) {
  response.set_chunked_content_provider(
      content_type,
      [chunk = std::string(kEndlessChunkBytes, fill)](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= kEndlessGuardBytes) {
          sink.done();
          return true;
        }
        return sink.write(chunk.data(), chunk.size());
      });
}

}  // namespace pexil::testing
