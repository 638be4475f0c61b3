#include <thread>

#include "devicelink/device_link.hpp"
#include "devicelink/root_certificates.hpp"
#include "shell/url_opener.hpp"

namespace pexil::devicelink {

DeviceLinkEnvironment production_environment() {
  DeviceLinkEnvironment environment;
  environment.open_url = [](const std::string& address) {
    return shell::open_with_default_handler(address);
  };
  environment.now = [] { return std::chrono::steady_clock::now(); };
  environment.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  environment.entropy = system_entropy();
  environment.root_certificates = builtin_root_certificates();
  return environment;
}

Result<std::string> start_device_link(const std::string& server, std::optional<std::string> web) {
  return start_device_link(server, std::move(web), production_environment());
}

}  // namespace pexil::devicelink
