#pragma once

#include "Platform/ChromiumWebCustomData.h"

namespace vesk {

// The codec lives in the platform layer so that the simulated hosts share it.
using ChromiumWebCustomData = platform::ChromiumWebCustomData;

} // namespace vesk
