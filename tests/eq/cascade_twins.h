// The band cascade on the scalar twin of the vector layer, both schedules at one, two and four
// pairs of lanes. Each is instantiated in a translation unit of its own
// (cascade_twin_by_*.cpp): a fully unrolled wavefront for every number of bands is heavy to
// compile, and apart they build in parallel.
#pragma once

#include "eq/band_cascade.h"
#include "simd/vec_scalar.h"

namespace cascade_twins {

using Cascade = void (*)(const tesk::eq::ActiveBands &, float *, float *, int, float);

// Pairs: 1, 2 or 4.
template <int Pairs>
Cascade by_steps();
template <int Pairs>
Cascade by_turns();
template <>
Cascade by_steps<1>();
template <>
Cascade by_steps<2>();
template <>
Cascade by_steps<4>();
template <>
Cascade by_turns<1>();
template <>
Cascade by_turns<2>();
template <>
Cascade by_turns<4>();

// The definitions, for the units that instantiate them.
template <template <typename, int> class Wavefront, int Pairs>
Cascade twin() {
    return
        [](const tesk::eq::ActiveBands &bands, float *left, float *right, int frames, float gain) {
            tesk::eq::run_cascade_scheduled<Wavefront, tesk::simd::scalar::Float<2 * Pairs>>(
                bands, tesk::eq::PlanarFrames{left, right}, left, right, frames, gain);
        };
}

}  // namespace cascade_twins
