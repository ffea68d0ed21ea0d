#include <utility>

#include "audio/devices.hpp"
#include "audio/pulse.hpp"

namespace sayo::audio {

// Input devices are the server's sources less the monitors of its outputs. A device is named
// by its description, the name the user sees in the system's sound settings.
std::vector<InputDeviceInfo> list_input_devices() {
  std::vector<InputDeviceInfo> devices;
  auto connection = pulse::Connection::open();
  if (!connection) return devices;
  auto sources = (*connection)->sources();
  if (!sources) return devices;

  std::string default_name;
  if (auto name = (*connection)->default_source_name(); name && *name) {
    for (const auto& source : *sources) {
      if (source.name == **name && !source.monitor && source.description) default_name = *source.description;
    }
  }
  for (const auto& source : *sources) {
    if (source.monitor || !source.description || !pa_sample_spec_valid(&source.spec)) continue;
    devices.push_back(InputDeviceInfo{*source.description, *source.description == default_name, source.spec.rate,
                                      source.spec.channels});
  }
  return devices;
}

}  // namespace sayo::audio
