// The scalar twin of the vector layer (simd/vec.h): the same types and operations, lane by lane
// in plain C++ with the same semantics. It is the layer of a build without vector code
// (TESK_EQ_SIMD_OFF), and lets the tests run the vector kernels' logic, at any width, against
// the plain scalar code on any machine.
#pragma once

#include <cmath>
#include <cstdint>

namespace tesk::simd::scalar {

// Fixed-width float and int lanes held in plain arrays, with free functions that take them by
// value and return a new value, so no state is shared between calls. Data enters through the
// static loads and splats, passes through lane arithmetic, and leaves through the stores. Float
// comparisons yield an Int mask of -1 or 0 per lane, which select, keep, any and lane_bits then
// consume. The pair functions treat adjacent lanes 2i and 2i+1 as one left/right frame, so they
// need an even lane count.
template <int N>
struct Float {
    float v[N];
    static constexpr int kLanes = N;
    // As NEON: the kernels' choices made for 32 vector registers (the tests run the others too).
    static constexpr int kRegisters = 32;
    static Float load(const float *p) {
        Float r;
        for (int i = 0; i < N; ++i) r.v[i] = p[i];
        return r;
    }
    static Float splat(float x) {
        Float r;
        for (int i = 0; i < N; ++i) r.v[i] = x;
        return r;
    }
    static Float set(float a, float b, float c, float d) requires(N == 4) { return {{a, b, c, d}}; }
    // Fused a * b + c, rounded once, so one float computed here matches a lane of mul_add bit for
    // bit.
    static float scalar_mul_add(float a, float b, float c) { return std::fmaf(a, b, c); }
};

template <int N>
struct Int {
    int32_t v[N];
    static constexpr int kLanes = N;
    static Int load(const int32_t *p) {
        Int r;
        for (int i = 0; i < N; ++i) r.v[i] = p[i];
        return r;
    }
    static Int splat(int32_t x) {
        Int r;
        for (int i = 0; i < N; ++i) r.v[i] = x;
        return r;
    }
    // Widens each 16-bit sample with its sign and does not scale it: -32768 stays -32768.
    static Int load_s16(const int16_t *p) {
        Int r;
        for (int i = 0; i < N; ++i) r.v[i] = p[i];
        return r;
    }
};

using F32x4 = Float<4>;
using I32x4 = Int<4>;

template <typename T>
T *opaque(T *p) {
    return p;
}
// p points to whole vectors, so this reads 4 * N consecutive floats.
template <int N>
void load_four(const Float<N> *p, Float<N> &a, Float<N> &b, Float<N> &c, Float<N> &d) {
    a = p[0];
    b = p[1];
    c = p[2];
    d = p[3];
}

// Calls op with a's lane first; pick_min and pick_max rely on that order for ties and NaN.
template <int N, typename Op>
Float<N> each(Float<N> a, Float<N> b, Op op) {
    Float<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = op(a.v[i], b.v[i]);
    return r;
}

template <int N>
void store(float *p, Float<N> a) {
    for (int i = 0; i < N; ++i) p[i] = a.v[i];
}
template <int N>
void store(int32_t *p, Int<N> a) {
    for (int i = 0; i < N; ++i) p[i] = a.v[i];
}
// Clamps before narrowing, so 40000 stores 32767 and -40000 stores -32768 instead of wrapping.
template <int N>
void store_s16(int16_t *p, Int<N> a) {
    for (int i = 0; i < N; ++i) {
        const int32_t x = a.v[i];
        p[i] = static_cast<int16_t>(x < -32768 ? -32768 : x > 32767 ? 32767 : x);
    }
}

template <int N>
Float<N> operator+(Float<N> a, Float<N> b) {
    return each(a, b, [](float x, float y) { return x + y; });
}
template <int N>
Float<N> operator-(Float<N> a, Float<N> b) {
    return each(a, b, [](float x, float y) { return x - y; });
}
template <int N>
Float<N> operator*(Float<N> a, Float<N> b) {
    return each(a, b, [](float x, float y) { return x * y; });
}
// The product is not rounded before c is added; writing a * b + c with the operators can differ in
// the last bit.
template <int N>
Float<N> mul_add(Float<N> a, Float<N> b, Float<N> c) {
    Float<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = std::fmaf(a.v[i], b.v[i], c.v[i]);
    return r;
}
// A false comparison yields b, so the operands are not interchangeable: (NaN, 1) gives 1, (1, NaN)
// gives NaN, and for zeros of opposite sign b's is kept.
template <int N>
Float<N> pick_min(Float<N> a, Float<N> b) {
    return each(a, b, [](float x, float y) { return x < y ? x : y; });
}
// As in pick_min, b is the result on a tie or when either lane is NaN.
template <int N>
Float<N> pick_max(Float<N> a, Float<N> b) {
    return each(a, b, [](float x, float y) { return x > y ? x : y; });
}
template <int N>
Float<N> abs(Float<N> a) {
    Float<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = std::fabs(a.v[i]);
    return r;
}
template <int N>
float lane(Float<N> a, int i) {
    return a.v[i];
}

// Moves a up by one pair and drops its top pair: with N = 4 the result is {p0, p1, a0, a1}.
template <int N>
Float<N> shift_in_pair(Float<N> a, Float<N> p) {
    Float<N> r;
    r.v[0] = p.v[0];
    r.v[1] = p.v[1];
    for (int i = 2; i < N; ++i) r.v[i] = a.v[i - 2];
    return r;
}
// Writes four frames from one pair of each y[k], scaled by the same pair of gain. Slot 1 reads
// lanes 2 and 3, so 2 * Slot + 1 must be below N.
template <int Slot, int N>
void store_frame_pairs(const Float<N> (&y)[4], Float<N> gain, float *l, float *r) {
    for (int k = 0; k < 4; ++k) {
        l[k] = y[k].v[2 * Slot] * gain.v[2 * Slot];
        r[k] = y[k].v[2 * Slot + 1] * gain.v[2 * Slot + 1];
    }
}
// Frame k as every pair of p[k] (the vector forms leave the upper pairs unspecified).
template <int N>
void frame_pairs(const float *l, const float *r, Float<N> (&p)[4]) {
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < N; i += 2) {
            p[k].v[i] = l[k];
            p[k].v[i + 1] = r[k];
        }
    }
}

// Reads eight floats, left before right: frame 2 comes from lr[4] and lr[5] and is repeated in
// every pair of p[2].
template <int N>
void interleaved_frame_pairs(const float *lr, Float<N> (&p)[4]) {
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < N; i += 2) {
            p[k].v[i] = lr[2 * k];
            p[k].v[i + 1] = lr[2 * k + 1];
        }
    }
}
template <int Pair, int N>
Float<N> set_pair(Float<N> a, float x) {
    a.v[2 * Pair] = a.v[2 * Pair + 1] = x;
    return a;
}
// a with (l, r) as its pair at Pair.
template <int Pair, int N>
Float<N> set_pair(Float<N> a, float l, float r) {
    a.v[2 * Pair] = l;
    a.v[2 * Pair + 1] = r;
    return a;
}

template <int N>
Int<N> operator+(Int<N> a, Int<N> b) {
    Int<N> r;
    for (int i = 0; i < N; ++i) {
        // Unsigned addition wraps where signed overflow would be undefined: INT32_MAX + 1 becomes
        // INT32_MIN.
        const uint32_t sum = static_cast<uint32_t>(a.v[i]) + static_cast<uint32_t>(b.v[i]);
        r.v[i] = static_cast<int32_t>(sum);
    }
    return r;
}
template <int N>
Int<N> operator-(Int<N> a, Int<N> b) {
    Int<N> r;
    for (int i = 0; i < N; ++i) {
        const uint32_t difference = static_cast<uint32_t>(a.v[i]) - static_cast<uint32_t>(b.v[i]);
        r.v[i] = static_cast<int32_t>(difference);
    }
    return r;
}
template <int N>
Int<N> add_saturated(Int<N> a, Int<N> b) {
    Int<N> r;
    for (int i = 0; i < N; ++i) {
        // Widening one operand makes the whole addition 64-bit, so the exact sum exists before it
        // is limited.
        const int64_t sum = int64_t{a.v[i]} + b.v[i];
        const int64_t limited = sum < INT32_MIN ? INT32_MIN : sum > INT32_MAX ? INT32_MAX : sum;
        r.v[i] = static_cast<int32_t>(limited);
    }
    return r;
}
// Lanes outside the int32 range (NaN included) give INT32_MIN, as on x86-64, instead of an
// undefined conversion.
template <int N>
Int<N> truncate(Float<N> a) {
    Int<N> r;
    for (int i = 0; i < N; ++i) {
        const float x = a.v[i];
        // Both bounds are strict: -2147483648.0f fails the test yet still gets its correct value
        // from the fallback. Values in range round toward zero, so -1.7 gives -1.
        r.v[i] = x > -2147483648.0f && x < 2147483648.0f ? static_cast<int32_t>(x) : INT32_MIN;
    }
    return r;
}
// Integers beyond 24 bits of magnitude may be rounded, as a float cannot hold them all.
template <int N>
Float<N> to_float(Int<N> a) {
    Float<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = static_cast<float>(a.v[i]);
    return r;
}
// True lanes have all bits set (-1). A NaN on either side gives 0, so a zero lane does not prove a
// < b.
template <int N>
Int<N> greater_equal(Float<N> a, Float<N> b) {
    Int<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = a.v[i] >= b.v[i] ? -1 : 0;
    return r;
}
template <int N>
Int<N> less_equal(Float<N> a, Float<N> b) {
    Int<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = a.v[i] <= b.v[i] ? -1 : 0;
    return r;
}
template <int N>
Int<N> greater(Float<N> a, Float<N> b) {
    Int<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = a.v[i] > b.v[i] ? -1 : 0;
    return r;
}
template <int N>
Int<N> is_nan(Float<N> a) {
    Int<N> r;
    // Only NaN differs from itself; compiler options that assume no NaN would break this test.
    for (int i = 0; i < N; ++i) r.v[i] = a.v[i] != a.v[i] ? -1 : 0;
    return r;
}
template <int N>
Int<N> select(Int<N> mask, Int<N> a, Int<N> b) {
    Int<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = mask.v[i] != 0 ? a.v[i] : b.v[i];
    return r;
}
// Cleared lanes become +0.0, whatever a held there, NaN included.
template <int N>
Float<N> keep(Int<N> mask, Float<N> a) {
    Float<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = mask.v[i] != 0 ? a.v[i] : 0.0f;
    return r;
}
template <int N>
bool any(Int<N> mask) {
    for (int i = 0; i < N; ++i) {
        if (mask.v[i] != 0) return true;
    }
    return false;
}
// Lane i lands in bit i, so {-1, 0, -1, 0} gives 5. The limit on N keeps the shift within 32 bits.
template <int N>
uint32_t lane_bits(Int<N> mask) requires(N <= 32) {
    uint32_t bits = 0;
    for (int i = 0; i < N; ++i) bits |= (mask.v[i] != 0 ? 1u : 0u) << i;
    return bits;
}

}  // namespace tesk::simd::scalar
