// The input-device list of the settings screen. list_input_devices() is provided by the
// capture module; callable from any thread (the IPC command calls it on the main thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/strict.hpp"

namespace sayo::audio {

struct InputDeviceInfo {
  // The name shown, unique in the list: the device's description, followed by its identity in
  // brackets when another input has the same description. Also a value for `input_device`.
  std::string name;
  bool is_default = false;
  std::uint32_t default_sample_rate = 0;
  std::uint16_t channels = 0;
  // The sound server's own name of the source: stable while the device exists and unique.
  // The best value to store in `input_device`.
  std::string id;

  bool operator==(const InputDeviceInfo&) const = default;
};

// Keys in the order name, is_default, default_sample_rate, channels, id.
inline json::OrderedJson to_json(const InputDeviceInfo& info) {
  json::OrderedJson object = json::OrderedJson::object();
  object["name"] = info.name;
  object["is_default"] = info.is_default;
  object["default_sample_rate"] = info.default_sample_rate;
  object["channels"] = info.channels;
  object["id"] = info.id;
  return object;
}

// Devices that can capture, in the audio system's order; a device whose name or default
// configuration cannot be read is left out; never fails (an unreadable list is empty).
std::vector<InputDeviceInfo> list_input_devices();

}  // namespace sayo::audio
