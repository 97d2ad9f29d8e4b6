// A gain set as the equaliser and the effect take it: one gain in dB per band, 31 Hz first.
#pragma once

#include <array>

#include "eq/bands.h"

namespace support {

using Gains = std::array<float, kEqBands>;

}  // namespace support
