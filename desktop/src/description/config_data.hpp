#pragma once
// The configuration's data files as the build placed them in read-only data
// (config_data.S, generated from config_data.S.in).

#include <cstdint>
#include <span>
#include <string_view>

namespace pexil::description::config_data {

std::string_view app_json();
std::string_view permissions_json();
std::span<const std::uint8_t> window_icon_rgba();
std::span<const std::uint8_t> dev_icon_png();

}  // namespace pexil::description::config_data
