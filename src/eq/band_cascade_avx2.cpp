// The band cascade for x86-64 processors with AVX2 and FMA. Only this unit is built with
// -mavx2 -mfma, and it runs only where the processor has both (simd/dispatch.h); it therefore
// includes nothing but the cascade's templates and the layer's AVX2 namespace.
//
// Everything after the cascade is SSE code, which runs at about half speed while the upper
// halves of the YMM registers hold state. The compiler's own clearing does not cover every way
// out of the wavefront, so each entry point clears them on its way out.
#include <immintrin.h>

#include "eq/band_cascade.h"
#include "simd/vec.h"

namespace tesk::eq {

// By steps: sixteen registers do not hold a turn's values.
using simd::avx2::F32x8;

void run_cascade_avx2(const ActiveBands &bands, float *left, float *right, int frames, float gain) {
    run_cascade_scheduled<StepWavefront, F32x8>(bands, PlanarFrames{left, right}, left, right,
                                                frames, gain);
    _mm256_zeroupper();
}

void run_cascade_avx2(const ActiveBands &bands, const float *interleaved, float *left, float *right,
                      int frames, float gain) {
    run_cascade_scheduled<StepWavefront, F32x8>(bands, InterleavedFrames{interleaved}, left, right,
                                                frames, gain);
    _mm256_zeroupper();
}

}  // namespace tesk::eq
