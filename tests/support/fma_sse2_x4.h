// The fused multiply-add of simd/fma_sse2.h in four lanes at once: the same rounding to odd in
// SSE2 doubles, two lanes a half. Nothing in the library needs it; the emulation's tests check
// every lane against fmaf, and the fma benchmark times it beside the scalar form.
#pragma once

#if defined(__SSE2__) && !(defined(__AVX2__) && defined(__FMA__))

#include <emmintrin.h>

namespace support {

// p + c rounded to double by truncation toward zero, with the last bit set when inexact.
inline __m128d add_round_to_odd(__m128d p, __m128d c) {
    const __m128d s = _mm_add_pd(p, c);
    const __m128d p_part = _mm_sub_pd(s, c);
    const __m128d c_part = _mm_sub_pd(s, p_part);
    const __m128d error = _mm_add_pd(_mm_sub_pd(p, p_part), _mm_sub_pd(c, c_part));
    // s was rounded away from zero where the error has the other sign, toward zero where it has
    // the same; the error is zero where s is exact and NaN where s is infinite or NaN, and both
    // ordered tests are then false. The product of the two is as good as the error's own sign:
    // both are multiples of 2^-298 below 2^257, so it neither underflows nor overflows.
    const __m128d zero = _mm_setzero_pd();
    const __m128d sign = _mm_mul_pd(error, s);
    const __m128d away = _mm_cmplt_pd(sign, zero);
    const __m128d inexact = _mm_or_pd(away, _mm_cmpgt_pd(sign, zero));
    // Rounded away: one double lower in magnitude is the sum truncated.
    const __m128i truncated = _mm_add_epi64(_mm_castpd_si128(s), _mm_castpd_si128(away));
    const __m128i sticky = _mm_and_si128(_mm_castpd_si128(inexact), _mm_set_epi64x(1, 1));
    return _mm_castsi128_pd(_mm_or_si128(truncated, sticky));
}

// a * b + c in each of four lanes, rounded once.
inline __m128 exact_mul_add_x4(__m128 a, __m128 b, __m128 c) {
    const auto half = [](__m128d a2, __m128d b2, __m128d c2) {
        return _mm_cvtpd_ps(add_round_to_odd(_mm_mul_pd(a2, b2), c2));
    };
    const __m128 low = half(_mm_cvtps_pd(a), _mm_cvtps_pd(b), _mm_cvtps_pd(c));
    const __m128 high = half(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b)),
                             _mm_cvtps_pd(_mm_movehl_ps(c, c)));
    return _mm_movelh_ps(low, high);
}

}  // namespace support

#endif
