// The tray images, built into the executable from icons/tray/*.png (generated source).
#pragma once

#include <cstdint>
#include <span>

namespace sayo::tray::images {

std::span<const std::uint8_t> plain();
std::span<const std::uint8_t> recording();
std::span<const std::uint8_t> busy();
std::span<const std::uint8_t> error();

}  // namespace sayo::tray::images
