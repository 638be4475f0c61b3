#include "devicelink/link_address.hpp"

#include "base/percent_encoding.hpp"

namespace pexil::devicelink {

std::string_view cut_trailing_slashes(std::string_view address) {
  while (address.ends_with('/')) {
    address.remove_suffix(1);
  }
  return address;
}

std::string redirect_address(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/cb";
}

std::string link_address(std::string_view web, std::string_view device_name,
                         std::string_view redirect, const Pkce& pkce) {
  std::string address(cut_trailing_slashes(web));
  address += "/link.html?device_name=";
  // Only the variable values are percent-encoded; the fixed keys and the values "desktop" and
  // "S256" need no encoding.
  address += percent_encode(device_name);
  address += "&platform=desktop&redirect_uri=";
  address += percent_encode(redirect);
  address += "&state=";
  address += percent_encode(pkce.state);
  address += "&code_challenge=";
  address += percent_encode(pkce.challenge);
  address += "&code_challenge_method=S256";
  return address;
}

std::string token_address(std::string_view server) {
  return std::string(cut_trailing_slashes(server)) + "/api/auth/device-link/token";
}

}  // namespace pexil::devicelink
