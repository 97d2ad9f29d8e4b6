// The portable vector layer: a few value types over the target's vector registers and the
// operations the kernels use, each one instruction (or a fixed short sequence) with the exact
// rounding of the scalar operation it stands for. Nothing here is approximate and nothing fuses
// unless it says so: mul_add is a true fused multiply-add and exists only where the hardware
// has one.
//
// One namespace per instruction set, chosen by the flags of the translation unit that includes
// this header:
//   neon    AArch64 (Advanced SIMD is always there): F32x4, I32x4, with fused multiply-add.
//   avx2    a unit compiled for x86-64-v3 (AVX2 and FMA): F32x8, the band cascade's type.
//   sse2    any other x86-64 unit: F32x4, I32x4, no fused multiply-add (SSE2 has none).
//   scalar  the scalar twin (simd/vec_scalar.h), also chosen for every unit when the build says
//           TESK_EQ_SIMD_OFF, and on 32-bit arm and x86. Advanced SIMD in 32-bit arm code
//           flushes subnormals to zero and has a fused multiply-add only from VFPv4, so its
//           results would differ; the build keeps the compiler from vectorising onto it too.
// `native` names the namespace of the including unit. Units built with different flags thus
// never share an inline function, so the linker cannot hand one unit another unit's encoding.
//
// Float semantics shared by every namespace:
//   pick_min(a, b) = a < b ? a : b and pick_max(a, b) = a > b ? a : b, so b when either is NaN:
//     std::min(x, c) is pick_min(c, x), std::max(x, c) is pick_max(c, x), and fminf(x, c) with
//     a constant c is pick_min(x, c).
//   truncate(v) converts toward zero; only for |v| < 2^31 (targets disagree outside).
//   Comparisons give all-ones (-1) lanes for true, 0 for false: the masks that select, keep, any
//     and lane_bits take. keep(mask, a) is a where the mask is set and +0.0 elsewhere; any(mask)
//     tells whether a lane is set; lane_bits(mask) has bit i set where lane i is.
#pragma once

#include <cfloat>
#include <cstdint>

// Every float operation rounds to float, as the kernels and their models assume: not so in x87's
// wider registers, where 32-bit x86 computes unless built with -msse2 -mfpmath=sse.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must round to float (x86: -mfpmath=sse)");

#if !defined(TESK_EQ_SIMD_OFF) && defined(__aarch64__)
#include <arm_neon.h>
#elif !defined(TESK_EQ_SIMD_OFF) && defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#elif !defined(TESK_EQ_SIMD_OFF) && defined(__x86_64__)
#include <emmintrin.h>
#else
#include "simd/vec_scalar.h"
#endif

namespace tesk::simd {

#if !defined(TESK_EQ_SIMD_OFF) && defined(__aarch64__)

namespace neon {

struct F32x4 {
    float32x4_t v;
    static constexpr int kLanes = 4;
    static constexpr int kRegisters = 32;
    static F32x4 load(const float *p) { return {vld1q_f32(p)}; }
    static F32x4 splat(float x) { return {vdupq_n_f32(x)}; }
    static F32x4 set(float a, float b, float c, float d) {
        const float lanes[4] = {a, b, c, d};
        return {vld1q_f32(lanes)};
    }
    // Scalar fused multiply-add of this unit: AArch64 always has it.
    static float scalar_mul_add(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
};

struct I32x4 {
    int32x4_t v;
    static constexpr int kLanes = 4;
    static I32x4 load(const int32_t *p) { return {vld1q_s32(p)}; }
    static I32x4 splat(int32_t x) { return {vdupq_n_s32(x)}; }
    static I32x4 load_s16(const int16_t *p) { return {vmovl_s16(vld1_s16(p))}; }
};

inline void store(float *p, F32x4 a) {
    vst1q_f32(p, a.v);
}
inline void store(int32_t *p, I32x4 a) {
    vst1q_s32(p, a.v);
}
// Narrowing with saturation to -32768 ... 32767.
inline void store_s16(int16_t *p, I32x4 a) {
    vst1_s16(p, vqmovn_s32(a.v));
}

inline F32x4 operator+(F32x4 a, F32x4 b) {
    return {vaddq_f32(a.v, b.v)};
}
inline F32x4 operator-(F32x4 a, F32x4 b) {
    return {vsubq_f32(a.v, b.v)};
}
inline F32x4 operator*(F32x4 a, F32x4 b) {
    return {vmulq_f32(a.v, b.v)};
}
// a * b + c with one rounding.
inline F32x4 mul_add(F32x4 a, F32x4 b, F32x4 c) {
    return {vfmaq_f32(c.v, a.v, b.v)};
}
inline F32x4 pick_min(F32x4 a, F32x4 b) {
    return {vbslq_f32(vcltq_f32(a.v, b.v), a.v, b.v)};
}
inline F32x4 pick_max(F32x4 a, F32x4 b) {
    return {vbslq_f32(vcgtq_f32(a.v, b.v), a.v, b.v)};
}
inline F32x4 abs(F32x4 a) {
    return {vabsq_f32(a.v)};
}
inline float lane(F32x4 a, int i) {
    float lanes[4];
    vst1q_f32(lanes, a.v);
    return lanes[i];
}

// {p0, p1, a0, a1}: a pair enters at the bottom, the top pair leaves.
inline F32x4 shift_in_pair(F32x4 a, F32x4 p) {
    return {vreinterpretq_f32_f64(
        vcopyq_laneq_f64(vreinterpretq_f64_f32(p.v), 1, vreinterpretq_f64_f32(a.v), 0))};
}
// The pair at Slot of y[k] times gain, as frame k = 0 .. 3 of two channels.
template <int Slot>
inline void store_frame_pairs(const F32x4 (&y)[4], F32x4 gain, float *l, float *r) {
    const auto take = [](float32x4_t a, float32x4_t b) {
        return Slot == 0 ? vcombine_f32(vget_low_f32(a), vget_low_f32(b))
                         : vcombine_f32(vget_high_f32(a), vget_high_f32(b));
    };
    const float32x4_t low = vmulq_f32(take(y[0].v, y[1].v), gain.v);
    const float32x4_t high = vmulq_f32(take(y[2].v, y[3].v), gain.v);
    const float32x4x2_t split = vuzpq_f32(low, high);
    vst1q_f32(l, split.val[0]);
    vst1q_f32(r, split.val[1]);
}
// Frames k = 0 .. 3 of two channels, frame k as the first pair of p[k].
inline void frame_pairs(const float *l, const float *r, F32x4 (&p)[4]) {
    const float32x4x2_t zipped = vzipq_f32(vld1q_f32(l), vld1q_f32(r));
    p[0] = {zipped.val[0]};
    p[1] = {vextq_f32(zipped.val[0], zipped.val[0], 2)};
    p[2] = {zipped.val[1]};
    p[3] = {vextq_f32(zipped.val[1], zipped.val[1], 2)};
}
// The same from four interleaved frames (left, right, left, right, ...).
inline void interleaved_frame_pairs(const float *lr, F32x4 (&p)[4]) {
    const float32x4_t low = vld1q_f32(lr), high = vld1q_f32(lr + 4);
    p[0] = {low};
    p[1] = {vextq_f32(low, low, 2)};
    p[2] = {high};
    p[3] = {vextq_f32(high, high, 2)};
}
// a with x in both lanes of its pair at Pair.
template <int Pair>
inline F32x4 set_pair(F32x4 a, float x) {
    return {vreinterpretq_f32_f64(
        vcopyq_lane_f64(vreinterpretq_f64_f32(a.v), Pair, vreinterpret_f64_f32(vdup_n_f32(x)), 0))};
}
// a with (l, r) as its pair at Pair.
template <int Pair>
inline F32x4 set_pair(F32x4 a, float l, float r) {
    const float lanes[2] = {l, r};
    return {vreinterpretq_f32_f64(vcopyq_lane_f64(vreinterpretq_f64_f32(a.v), Pair,
                                                  vreinterpret_f64_f32(vld1_f32(lanes)), 0))};
}

// p, as an address the compiler cannot see through (it passes through an empty asm): what is
// read through it is read after this point, neither kept in registers from before nor hoisted.
// For loop-invariant vectors that do not fit the registers, loading them where they are used
// costs fewer instructions than the spills and reloads the compiler falls back to.
template <typename T>
inline T *opaque(T *p) {
    asm volatile("" : "+r"(p));
    return p;
}
// Four consecutive vectors in one instruction (ld1 of four registers). The vectors are read as
// the floats they hold: a vector's element has no address of its own.
inline void load_four(const F32x4 *p, F32x4 &a, F32x4 &b, F32x4 &c, F32x4 &d) {
    const float32x4x4_t v = vld1q_f32_x4(reinterpret_cast<const float *>(&p->v));
    a = {v.val[0]};
    b = {v.val[1]};
    c = {v.val[2]};
    d = {v.val[3]};
}

inline I32x4 operator+(I32x4 a, I32x4 b) {
    return {vaddq_s32(a.v, b.v)};
}
inline I32x4 operator-(I32x4 a, I32x4 b) {
    return {vsubq_s32(a.v, b.v)};
}
inline I32x4 add_saturated(I32x4 a, I32x4 b) {
    return {vqaddq_s32(a.v, b.v)};
}
inline I32x4 truncate(F32x4 a) {
    return {vcvtq_s32_f32(a.v)};
}
inline F32x4 to_float(I32x4 a) {
    return {vcvtq_f32_s32(a.v)};
}
inline I32x4 greater_equal(F32x4 a, F32x4 b) {
    return {vreinterpretq_s32_u32(vcgeq_f32(a.v, b.v))};
}
inline I32x4 less_equal(F32x4 a, F32x4 b) {
    return {vreinterpretq_s32_u32(vcleq_f32(a.v, b.v))};
}
inline I32x4 greater(F32x4 a, F32x4 b) {
    return {vreinterpretq_s32_u32(vcgtq_f32(a.v, b.v))};
}
inline I32x4 is_nan(F32x4 a) {
    return {vreinterpretq_s32_u32(vmvnq_u32(vceqq_f32(a.v, a.v)))};
}
inline I32x4 select(I32x4 mask, I32x4 a, I32x4 b) {
    return {vbslq_s32(vreinterpretq_u32_s32(mask.v), a.v, b.v)};
}
inline F32x4 keep(I32x4 mask, F32x4 a) {
    return {vreinterpretq_f32_s32(vandq_s32(mask.v, vreinterpretq_s32_f32(a.v)))};
}
inline bool any(I32x4 mask) {
    return vmaxvq_u32(vreinterpretq_u32_s32(mask.v)) != 0;
}
inline uint32_t lane_bits(I32x4 mask) {
    const uint32x4_t weights = {1, 2, 4, 8};
    return vaddvq_u32(vandq_u32(vreinterpretq_u32_s32(mask.v), weights));
}

}  // namespace neon

namespace native = neon;

#elif !defined(TESK_EQ_SIMD_OFF) && defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)

namespace avx2 {

struct F32x8 {
    __m256 v;
    static constexpr int kLanes = 8;
    static constexpr int kRegisters = 16;
    static F32x8 load(const float *p) { return {_mm256_loadu_ps(p)}; }
    static F32x8 splat(float x) { return {_mm256_set1_ps(x)}; }
    // Compiled to one instruction in this unit (-mfma).
    static float scalar_mul_add(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
};

inline void store(float *p, F32x8 a) {
    _mm256_storeu_ps(p, a.v);
}
inline F32x8 operator+(F32x8 a, F32x8 b) {
    return {_mm256_add_ps(a.v, b.v)};
}
inline F32x8 operator-(F32x8 a, F32x8 b) {
    return {_mm256_sub_ps(a.v, b.v)};
}
inline F32x8 operator*(F32x8 a, F32x8 b) {
    return {_mm256_mul_ps(a.v, b.v)};
}
inline F32x8 mul_add(F32x8 a, F32x8 b, F32x8 c) {
    return {_mm256_fmadd_ps(a.v, b.v, c.v)};
}

// Loop-invariant vectors stay where the compiler puts them: AVX2 arithmetic reads its
// operands from memory.
template <typename T>
inline T *opaque(T *p) {
    return p;
}
inline void load_four(const F32x8 *p, F32x8 &a, F32x8 &b, F32x8 &c, F32x8 &d) {
    a = p[0];
    b = p[1];
    c = p[2];
    d = p[3];
}

// {p0, p1, a0 ... a5}: pairs move up by one as 64-bit elements, the new pair fills the bottom.
inline F32x8 shift_in_pair(F32x8 a, F32x8 p) {
    const __m256d up = _mm256_permute4x64_pd(_mm256_castps_pd(a.v), 0x90);
    return {_mm256_castpd_ps(_mm256_blend_pd(up, _mm256_castps_pd(p.v), 0x1))};
}
// Frames k = 0 .. 3 of two channels, frame k as the first pair of p[k] (upper lanes not meant
// to be read).
inline void frame_pairs(const float *l, const float *r, F32x8 (&p)[4]) {
    const __m128 left = _mm_loadu_ps(l), right = _mm_loadu_ps(r);
    const __m128 low = _mm_unpacklo_ps(left, right), high = _mm_unpackhi_ps(left, right);
    p[0] = {_mm256_castps128_ps256(low)};
    p[1] = {_mm256_castps128_ps256(_mm_movehl_ps(low, low))};
    p[2] = {_mm256_castps128_ps256(high)};
    p[3] = {_mm256_castps128_ps256(_mm_movehl_ps(high, high))};
}
// The same from four interleaved frames (left, right, left, right, ...).
inline void interleaved_frame_pairs(const float *lr, F32x8 (&p)[4]) {
    const __m128 low = _mm_loadu_ps(lr), high = _mm_loadu_ps(lr + 4);
    p[0] = {_mm256_castps128_ps256(low)};
    p[1] = {_mm256_castps128_ps256(_mm_movehl_ps(low, low))};
    p[2] = {_mm256_castps128_ps256(high)};
    p[3] = {_mm256_castps128_ps256(_mm_movehl_ps(high, high))};
}
// a with x in both lanes of its pair at Pair.
template <int Pair>
inline F32x8 set_pair(F32x8 a, float x) {
    return {_mm256_blend_ps(a.v, _mm256_set1_ps(x), 3 << (2 * Pair))};
}
// a with (l, r) as its pair at Pair.
template <int Pair>
inline F32x8 set_pair(F32x8 a, float l, float r) {
    const __m128d lr = _mm_castps_pd(_mm_unpacklo_ps(_mm_set_ss(l), _mm_set_ss(r)));
    const __m256 every = _mm256_castpd_ps(_mm256_broadcastsd_pd(lr));
    return {_mm256_blend_ps(a.v, every, 3 << (2 * Pair))};
}
// The pair at Slot of y[k] times gain, as frame k = 0 .. 3 of two channels.
template <int Slot>
inline void store_frame_pairs(const F32x8 (&y)[4], F32x8 gain, float *l, float *r) {
    const auto take = [](__m256 a, __m256 b) {
        return Slot % 2 == 0 ? _mm256_unpacklo_pd(_mm256_castps_pd(a), _mm256_castps_pd(b))
                             : _mm256_unpackhi_pd(_mm256_castps_pd(a), _mm256_castps_pd(b));
    };
    constexpr int kHalves = Slot < 2 ? 0x20 : 0x31;
    const __m256d frames =
        _mm256_permute2f128_pd(take(y[0].v, y[1].v), take(y[2].v, y[3].v), kHalves);
    const __m256 scaled = _mm256_mul_ps(_mm256_castpd_ps(frames), gain.v);
    const __m256i by_channel = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256 split = _mm256_permutevar8x32_ps(scaled, by_channel);
    _mm_storeu_ps(l, _mm256_castps256_ps128(split));
    _mm_storeu_ps(r, _mm256_extractf128_ps(split, 1));
}

}  // namespace avx2

namespace native = avx2;

#elif !defined(TESK_EQ_SIMD_OFF) && defined(__x86_64__)

namespace sse2 {

struct F32x4 {
    __m128 v;
    static constexpr int kLanes = 4;
    static F32x4 load(const float *p) { return {_mm_loadu_ps(p)}; }
    static F32x4 splat(float x) { return {_mm_set1_ps(x)}; }
    static F32x4 set(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
};

struct I32x4 {
    __m128i v;
    static constexpr int kLanes = 4;
    static I32x4 load(const int32_t *p) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))};
    }
    static I32x4 splat(int32_t x) { return {_mm_set1_epi32(x)}; }
    // Four int16 sign-extended to int32.
    static I32x4 load_s16(const int16_t *p) {
        const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        return {_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16)};
    }
};

inline void store(float *p, F32x4 a) {
    _mm_storeu_ps(p, a.v);
}
inline void store(int32_t *p, I32x4 a) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a.v);
}
inline void store_s16(int16_t *p, I32x4 a) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packs_epi32(a.v, a.v));
}

inline F32x4 operator+(F32x4 a, F32x4 b) {
    return {_mm_add_ps(a.v, b.v)};
}
inline F32x4 operator-(F32x4 a, F32x4 b) {
    return {_mm_sub_ps(a.v, b.v)};
}
inline F32x4 operator*(F32x4 a, F32x4 b) {
    return {_mm_mul_ps(a.v, b.v)};
}
inline F32x4 pick_min(F32x4 a, F32x4 b) {
    return {_mm_min_ps(a.v, b.v)};
}
inline F32x4 pick_max(F32x4 a, F32x4 b) {
    return {_mm_max_ps(a.v, b.v)};
}
inline F32x4 abs(F32x4 a) {
    return {_mm_and_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)))};
}
inline float lane(F32x4 a, int i) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, a.v);
    return lanes[i];
}

inline I32x4 operator+(I32x4 a, I32x4 b) {
    return {_mm_add_epi32(a.v, b.v)};
}
inline I32x4 operator-(I32x4 a, I32x4 b) {
    return {_mm_sub_epi32(a.v, b.v)};
}
// Overflow only when both operands have one sign and the wrapped sum the other; the saturated
// value then follows the sign of a.
inline I32x4 add_saturated(I32x4 a, I32x4 b) {
    const __m128i sum = _mm_add_epi32(a.v, b.v);
    const __m128i overflow =
        _mm_srai_epi32(_mm_andnot_si128(_mm_xor_si128(a.v, b.v), _mm_xor_si128(a.v, sum)), 31);
    const __m128i limit = _mm_xor_si128(_mm_srai_epi32(a.v, 31), _mm_set1_epi32(0x7fffffff));
    return {_mm_or_si128(_mm_and_si128(overflow, limit), _mm_andnot_si128(overflow, sum))};
}
inline I32x4 truncate(F32x4 a) {
    return {_mm_cvttps_epi32(a.v)};
}
inline F32x4 to_float(I32x4 a) {
    return {_mm_cvtepi32_ps(a.v)};
}
inline I32x4 greater_equal(F32x4 a, F32x4 b) {
    return {_mm_castps_si128(_mm_cmpge_ps(a.v, b.v))};
}
inline I32x4 less_equal(F32x4 a, F32x4 b) {
    return {_mm_castps_si128(_mm_cmple_ps(a.v, b.v))};
}
inline I32x4 greater(F32x4 a, F32x4 b) {
    return {_mm_castps_si128(_mm_cmpgt_ps(a.v, b.v))};
}
inline I32x4 is_nan(F32x4 a) {
    return {_mm_castps_si128(_mm_cmpunord_ps(a.v, a.v))};
}
inline I32x4 select(I32x4 mask, I32x4 a, I32x4 b) {
    return {_mm_or_si128(_mm_and_si128(mask.v, a.v), _mm_andnot_si128(mask.v, b.v))};
}
inline F32x4 keep(I32x4 mask, F32x4 a) {
    return {_mm_and_ps(_mm_castsi128_ps(mask.v), a.v)};
}
inline bool any(I32x4 mask) {
    return _mm_movemask_ps(_mm_castsi128_ps(mask.v)) != 0;
}
inline uint32_t lane_bits(I32x4 mask) {
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(mask.v)));
}

}  // namespace sse2

namespace native = sse2;

#else

namespace native = scalar;

#endif

}  // namespace tesk::simd
