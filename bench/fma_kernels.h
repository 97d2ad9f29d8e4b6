// The loops that fma_bench times and fma_driver counts: a * b + c over arrays (throughput) and
// along one dependent chain (latency, as in a filter's recursion), by the SSE2 emulation in four
// lanes, by its scalar form and by the C library's fmaf (a call in this baseline unit; glibc
// picks the FMA instruction or its software routine at load time). Not inlined, so that each
// shows as one function in a profile.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "simd/fma_sse2.h"
#include "support/fma_sse2_x4.h"

namespace bench::fma {

enum class Kind { vector, scalar, library };

inline const char *kind_name(Kind kind) {
    switch (kind) {
        case Kind::vector: return "sse2-emulated-x4";
        case Kind::scalar: return "sse2-emulated-scalar";
        case Kind::library: return "fmaf";
    }
    return "?";
}

// The arrays over_arrays runs on: coefficients in [-2, 2], samples in [-1, 1], always the same.
struct Arrays {
    std::vector<float> a, b, c, out;
};
inline Arrays audio_like_arrays(size_t n) {
    std::mt19937 rng(16);
    std::uniform_real_distribution<float> coefficient(-2.0f, 2.0f), sample(-1.0f, 1.0f);
    Arrays arrays{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n),
                  std::vector<float>(n)};
    for (size_t i = 0; i < n; ++i) {
        arrays.a[i] = coefficient(rng);
        arrays.b[i] = sample(rng);
        arrays.c[i] = sample(rng);
    }
    return arrays;
}

// out[i] = a[i] * b[i] + c[i]; n a multiple of 4.
[[gnu::noinline]] inline void over_arrays(Kind kind, const float *a, const float *b, const float *c,
                                          float *out, size_t n) {
    using tesk::simd::sse2::exact_mul_add;
    switch (kind) {
        case Kind::vector:
            for (size_t i = 0; i < n; i += 4) {
                _mm_storeu_ps(out + i,
                              support::exact_mul_add_x4(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i),
                                                        _mm_loadu_ps(c + i)));
            }
            break;
        case Kind::scalar:
            for (size_t i = 0; i < n; ++i) out[i] = exact_mul_add(a[i], b[i], c[i]);
            break;
        case Kind::library:
            for (size_t i = 0; i < n; ++i) out[i] = std::fmaf(a[i], b[i], c[i]);
            break;
    }
}

// y = a * y + c, n steps, each waiting for the one before (four lanes at once for the vector
// form, one value otherwise). Returns the last y.
[[gnu::noinline]] inline float along_chain(Kind kind, float a, float c, float y, size_t n) {
    using tesk::simd::sse2::exact_mul_add;
    switch (kind) {
        case Kind::vector: {
            const __m128 va = _mm_set1_ps(a), vc = _mm_set1_ps(c);
            __m128 v = _mm_set1_ps(y);
            for (size_t i = 0; i < n; ++i) v = support::exact_mul_add_x4(va, v, vc);
            return _mm_cvtss_f32(v);
        }
        case Kind::scalar:
            for (size_t i = 0; i < n; ++i) y = exact_mul_add(a, y, c);
            return y;
        case Kind::library:
            for (size_t i = 0; i < n; ++i) y = std::fmaf(a, y, c);
            return y;
    }
    return y;
}

}  // namespace bench::fma
