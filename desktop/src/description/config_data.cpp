/*
 * Exposes the configuration files the build links in as read-only views. Each file is a byte array
 * with a separate 64-bit length symbol, and each accessor pairs the two without copying anything.
 */
#include "description/config_data.hpp"

#include <cstddef>

extern "C" {
// Defined outside C++, so C linkage keeps these names unmangled for the linker to match.
extern const std::uint8_t pexil_config_app_json[];
extern const std::uint64_t pexil_config_app_json_size;
extern const std::uint8_t pexil_config_permissions_json[];
extern const std::uint64_t pexil_config_permissions_json_size;
extern const std::uint8_t pexil_config_window_icon_rgba[];
extern const std::uint64_t pexil_config_window_icon_rgba_size;
extern const std::uint8_t pexil_config_dev_icon_png[];
extern const std::uint64_t pexil_config_dev_icon_png_size;
}

namespace pexil::description::config_data {
namespace {

// Reads the bytes as characters; the 64-bit length is narrowed to size_t.
std::string_view text(const std::uint8_t* bytes, std::uint64_t size) {
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

}  // namespace

std::string_view app_json() {
  return text(pexil_config_app_json, pexil_config_app_json_size);
}
std::string_view permissions_json() {
  return text(pexil_config_permissions_json, pexil_config_permissions_json_size);
}
// Raw pixels; description.cpp panics unless there are exactly 32 × 32 × 4 bytes.
std::span<const std::uint8_t> window_icon_rgba() {
  return {pexil_config_window_icon_rgba,
          static_cast<std::size_t>(pexil_config_window_icon_rgba_size)};
}
std::span<const std::uint8_t> dev_icon_png() {
  return {pexil_config_dev_icon_png, static_cast<std::size_t>(pexil_config_dev_icon_png_size)};
}

}  // namespace pexil::description::config_data
