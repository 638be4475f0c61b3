#pragma once
// How much this process's resident memory grew at its peak while a piece of work ran: the
// kernel's high-water mark (VmHWM), reset to the current size through /proc/self/clear_refs
// before the work, less the size before it. Every thread of the process counts, the test
// servers' included, so a bound checked with it leaves room for them.

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace pexil::testing {

// What a test that bounds a client's memory allows beyond the client's own bound: the test's
// in-process server and the TLS buffers of both ends. AddressSanitizer keeps freed memory
// resident in its quarantine, so the server's sent chunks stay counted there and its builds
// need more room.
constexpr bool built_with_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}
inline constexpr std::uint64_t kMemoryRoom =
    (built_with_address_sanitizer() ? std::uint64_t{128} : std::uint64_t{32}) << 20;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or nothing when it cannot be read.
inline std::optional<std::uint64_t> status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      std::istringstream value(line.substr(field.size() + 1));
      std::uint64_t kilobytes = 0;
      if (value >> kilobytes) {
        return kilobytes * 1024;
      }
    }
  }
  return std::nullopt;
}

// Nothing when the system does not let the peak be reset or read.
inline std::optional<std::uint64_t> peak_memory_growth(const std::function<void()>& work) {
  {
    std::ofstream clear("/proc/self/clear_refs");
    if (!(clear << "5" << std::flush)) {
      return std::nullopt;
    }
  }
  const auto before = status_bytes("VmRSS");
  work();
  const auto peak = status_bytes("VmHWM");
  if (!before || !peak) {
    return std::nullopt;
  }
  return *peak > *before ? *peak - *before : 0;
}

}  // namespace pexil::testing
