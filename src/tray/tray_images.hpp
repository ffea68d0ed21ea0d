// The tray images, built into the executable from icons/tray (generated source).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sayo::tray::images {

std::span<const std::uint8_t> plain();
std::span<const std::uint8_t> recording();
std::span<const std::uint8_t> busy();
std::span<const std::uint8_t> error();
// The same marks as symbolic SVG icons.
std::string_view plain_symbolic();
std::string_view recording_symbolic();
std::string_view busy_symbolic();
std::string_view error_symbolic();

}  // namespace sayo::tray::images
