#include "devicelink/root_certificates.hpp"

#include <cstddef>

// Both symbols are laid down by root_certificates.S around the bundle's bytes.
extern "C" const char pexil_devicelink_root_certificates[];
extern "C" const char pexil_devicelink_root_certificates_end[];

namespace pexil::devicelink {

std::string_view builtin_root_certificates() {
  return std::string_view(pexil_devicelink_root_certificates,
                          static_cast<std::size_t>(pexil_devicelink_root_certificates_end -
                                                   pexil_devicelink_root_certificates));
}

}  // namespace pexil::devicelink
