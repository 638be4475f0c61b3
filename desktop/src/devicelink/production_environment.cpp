/*
 * Wires the device link to the real system: the platform's default handler opens addresses, and
 * the clock, entropy and root certificates come from their built-in sources.
 */
#include "devicelink/device_link.hpp"
#include "devicelink/root_certificates.hpp"
#include "shell/url_opener.hpp"

namespace pexil::devicelink {

DeviceLinkEnvironment production_environment() {
  DeviceLinkEnvironment environment;
  environment.open_url = [](const std::string& address) {
    return shell::open_with_default_handler(address);
  };
  environment.clock = system_clock();
  environment.entropy = system_entropy();
  environment.root_certificates = builtin_root_certificates();
  return environment;
}

}  // namespace pexil::devicelink
