// The web interface's build output, embedded at build time (generated from the web project's
// dist folder). Read-only data; any thread.
#pragma once

#include "host/assets.hpp"

namespace sayo::web_assets {

const host::AssetTable& embedded_assets();

}  // namespace sayo::web_assets
