#include <algorithm>
#include <utility>

#include "audio/devices.hpp"
#include "audio/pulse.hpp"

namespace sayo::audio {

namespace pulse {

std::vector<const SourceInfo*> inputs(const std::vector<SourceInfo>& sources) {
  std::vector<const SourceInfo*> out;
  for (const auto& source : sources) {
    if (!source.monitor && source.description) out.push_back(&source);
  }
  return out;
}

std::string qualified_name(const SourceInfo& source) { return *source.description + " (" + source.name + ")"; }

std::string shown_name(const SourceInfo& source, const std::vector<const SourceInfo*>& inputs) {
  const auto same = std::count_if(inputs.begin(), inputs.end(),
                                  [&](const SourceInfo* other) { return *other->description == *source.description; });
  return same > 1 ? qualified_name(source) : *source.description;
}

const SourceInfo* find_input(const std::vector<SourceInfo>& sources, const std::string& wanted) {
  const auto listed = inputs(sources);
  // The source's own name first: it cannot be mistaken for another device.
  for (const SourceInfo* source : listed) {
    if (source->name == wanted) return source;
  }
  for (const SourceInfo* source : listed) {
    if (shown_name(*source, listed) == wanted || qualified_name(*source) == wanted) return source;
  }
  // A bare description stored while it was unique: the first input that has it.
  for (const SourceInfo* source : listed) {
    if (*source->description == wanted) return source;
  }
  return nullptr;
}

}  // namespace pulse

// Input devices are the server's sources less the monitors of its outputs. A device is shown
// by its description, the name the user sees in the system's sound settings, told apart from
// a twin of the same description by the server's name for it.
std::vector<InputDeviceInfo> list_input_devices() {
  std::vector<InputDeviceInfo> devices;
  auto connection = pulse::Connection::open();
  if (!connection) return devices;
  auto sources = (*connection)->sources();
  if (!sources) return devices;

  std::string default_name;
  if (auto name = (*connection)->default_source_name(); name && *name) default_name = **name;
  const auto listed = pulse::inputs(*sources);
  for (const pulse::SourceInfo* source : listed) {
    if (!pa_sample_spec_valid(&source->spec)) continue;
    devices.push_back(InputDeviceInfo{pulse::shown_name(*source, listed), source->name == default_name,
                                      source->spec.rate, source->spec.channels, source->name});
  }
  return devices;
}

}  // namespace sayo::audio
