// A fused multiply-add for x86-64 code built without FMA: a * b + c rounded once to float,
// bit for bit what fmaf gives, from SSE2 double-precision arithmetic alone.
//
// Method. The product of two floats is exact in double (24 + 24 significant bits, and an
// exponent range of -298 ... 256 that double holds without underflow or overflow). The sum
// p + c is rounded to double "to odd": its nearest double s and the exact error e of that
// rounding (TwoSum) give the double truncated toward zero, whose last bit is then set when e is
// non-zero. That double rounded to float (cvtpd2ps, to nearest even) is the correctly rounded
// a * b + c.
//
// Why the second rounding cannot go wrong: p and c are multiples of 2^-298 and |p + c| stays
// below 2^257, so every non-zero sum lies in double's normal range, where its neighbours are 53
// significant bits apart. Every float, every midpoint between neighbouring floats (25 bits for
// normal floats; multiples of 2^-150 below 2^-126, where the double spacing is 2^-178 or finer)
// and the overflow threshold 2^128 - 2^103 is a double whose last significand bit is 0. An
// inexact sum lies strictly between two neighbouring doubles, and rounding to odd replaces it by
// the odd one of them: neither a float nor a midpoint, on the same side of each as the exact
// sum. Rounding to nearest float is constant between neighbouring floats and midpoints, so it
// gives the same float for both, ties included (a tie is an exact sum, kept as it is), and the
// same overflow to infinity. Signed zeros: an exact zero sum and a sum that rounds to zero get
// the sign IEEE gives (the product keeps its sign in double). Infinities and NaN: the error of
// an infinite or NaN sum is NaN, which the ordered tests below treat as "exact", so the sum
// passes unchanged; invalid cases (inf * 0, inf - inf) give the default NaN, and a NaN operand
// comes out as the first NaN of a, b, c made quiet, payload kept (as SSE arithmetic passes it).
// fmaf's NaN payload may differ when several operands are NaN.
//
// Assumes the default floating-point environment (round to nearest, no flush-to-zero or
// denormals-are-zero), which the library never changes.
//
// Defined only in units with neither AVX2 nor FMA enabled: inline functions built with other
// flags must not share a name (see simd/vec.h).
#pragma once

#if defined(__SSE2__) && !(defined(__AVX2__) && defined(__FMA__))

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace tesk::simd::sse2 {

// a * b + c rounded once, in plain double arithmetic.
inline float exact_mul_add(float a, float b, float c) {
    const double p = static_cast<double>(a) * static_cast<double>(b);
    const double s = p + static_cast<double>(c);
    const double p_part = s - static_cast<double>(c);
    const double error = (p - p_part) + (static_cast<double>(c) - (s - p_part));
    if (!(error < 0.0 || error > 0.0)) return static_cast<float>(s);
    uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    if ((error < 0.0) != (s < 0.0)) bits -= 1;
    bits |= 1;
    double odd;
    std::memcpy(&odd, &bits, sizeof odd);
    return static_cast<float>(odd);
}

// The fast alternative for code that can afford a rare second try: s = a * b + c in double (the
// product exact, the sum rounded once) and then rounded to float is fmaf's result unless s lies
// exactly on a midpoint between two neighbouring floats. Between two neighbouring midpoints,
// rounding to float is constant; both midpoints are doubles, so rounding the exact sum to
// double cannot carry it past either, only onto one. On a midpoint the tie may then go the
// wrong way (an exact sum that is itself a midpoint would be rounded right, but is flagged as
// well). For |s| in [2^-126, 2^128), binade 2^e, the floats are 2^(e-23) apart and the
// midpoints are the odd multiples of 2^(e-24): doubles whose 29 lowest significand bits are
// 1 followed by 28 zeros. That covers the overflow threshold 2^128 - 2^103 as well. Below
// 2^-126 the midpoints have more trailing zeros and are not matched: callers must know that no
// sum there was inexact.
//
// A mask of all ones in each 32-bit lane whose double has that pattern: lanes 0 and 1 for a's
// two doubles, 2 and 3 for b's. Zeros, floats, infinities and NaNs from float operands (whose
// low 29 bits are zero) never match.
inline __m128i float_midpoints(__m128d a, __m128d b) {
    const __m128i low_words = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castpd_ps(a), _mm_castpd_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm_cmpeq_epi32(_mm_and_si128(low_words, _mm_set1_epi32(0x1FFFFFFF)),
                           _mm_set1_epi32(0x10000000));
}

}  // namespace tesk::simd::sse2

#endif
