#pragma once
// The addresses of one attempt: where the browser comes back to, the device-link page it
// is sent to, and where the code is redeemed.

#include <cstdint>
#include <string>
#include <string_view>

#include "devicelink/pkce.hpp"

namespace pexil::devicelink {

// The address without any of its trailing "/" characters.
std::string_view cut_trailing_slashes(std::string_view address);

// "http://127.0.0.1:<port>/cb"
std::string redirect_address(std::uint16_t port);

// The device-link page of `web` with the query keys device_name, platform, redirect_uri,
// state, code_challenge and code_challenge_method, in this order.
std::string link_address(std::string_view web, std::string_view device_name,
                         std::string_view redirect, const Pkce& pkce);

// `server` less its trailing "/" characters, then "/api/auth/device-link/token".
std::string token_address(std::string_view server);

}  // namespace pexil::devicelink
