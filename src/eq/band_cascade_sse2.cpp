// The band cascade for x86-64 processors without FMA (the baseline unit's flags: SSE2 only).
// Band at a time over chunks of frames, both channels in the two lanes of a double vector.
//
// Each fused multiply-add a * b + c is done in double: the product of two floats is exact, the
// sum is rounded once to double and that double is rounded to float. The result is fmaf's
// unless the double sum lies on a midpoint between two floats (simd/fma_sse2.h,
// float_midpoints), which every sum is tested for; a band's pass over a chunk in which any sum
// matched is done again in short parts, with the exact emulation in those that match again.
// The test does not see midpoints below 2^-126, where the floats are 2^-149 apart; there the
// sums are exact instead as long as every product is a multiple of 2^-179 (the floats they are
// added to are multiples of 2^-149), so that a sum below 2^-126 has at most 53 significant
// bits. Products of float samples with coefficients that are multiples of 2^-30 always are; for
// a finer coefficient (one near zero with low bits to spare) the samples it multiplies are
// checked against the magnitude below which they might not be, and a pass with such a sample
// is done again as well.
//
// The plain products b0 * x and a1 * y1 and the difference forward - feedback are float
// operations, as in the plain cascade; everything else of a band is in the same order there.
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "eq/band_cascade.h"
#include "simd/fma_sse2.h"

namespace tesk::eq {

namespace {

using simd::sse2::exact_mul_add;
using simd::sse2::float_midpoints;

// Frames worked on at a time: two streams of this many frames stay in the first-level cache.
constexpr int kChunk = 512;

// A chunk of frames as (left, right) float pairs, preceded by two frames of a band's memory:
// frame -2 holds (x2 or y2) of both channels, frame -1 (x1 or y1).
struct Stream {
    alignas(16) float pairs[2 * (kChunk + 2)];
    float *frames() { return pairs + 4; }
};

// Two floats read as one 64-bit word (the streams are floats).
using Word [[gnu::may_alias]] = double;

__m128 load_pair(const float *p) {
    return _mm_castpd_ps(_mm_set_sd(*reinterpret_cast<const Word *>(p)));
}
__m128d load_pair_as_double(const float *p) {
    return _mm_cvtps_pd(load_pair(p));
}
void store_pair(float *p, __m128 v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_castps_si128(v));
}

// A band's coefficients as its pass uses them.
struct BandTaps {
    __m128 b0, a1;
    __m128d b1, b2, a2;
};

BandTaps taps_of(const float *coef) {
    const auto both = [](float c) { return _mm_set1_pd(static_cast<double>(c)); };
    return {_mm_set1_ps(coef[0]), _mm_set1_ps(coef[3]), both(coef[1]), both(coef[2]),
            both(coef[4])};
}

// The exponent of a float's lowest set bit (a non-zero finite float is an odd integer times
// two to it); large for zero and non-finite values, which bound nothing.
int lowest_bit_exponent(float c) {
    const uint32_t bits = std::bit_cast<uint32_t>(c) & 0x7FFFFFFFu;
    const uint32_t biased = bits >> 23;
    if (bits == 0 || biased == 0xFF) return 1000;
    const uint32_t significand = biased == 0 ? bits : (bits & 0x7FFFFFu) | 0x800000u;
    return (biased == 0 ? -149 : static_cast<int>(biased) - 150) + std::countr_zero(significand);
}

// The least magnitude of the samples multiplied by coefficients with lowest bit 2^c below which
// a band's sums may be inexact under 2^-126 (see the top of this file), as float bits; 0 where
// every sample will do. A product of such a coefficient and a sample of magnitude at least 2^t
// (lowest bit at least 2^(t-23), and never below 2^-149) is a multiple of 2^-179 where
// c + t - 23 >= -179.
uint32_t least_sample_bits(int c) {
    if (c >= -30) return 0;
    const int t = -156 - c;
    return t >= 128 ? 0x7F800000u : static_cast<uint32_t>(t + 127) << 23;
}

// The bounds for a band's input (b1, b2) and its output (a2).
struct SampleBounds {
    uint32_t input, output;
};

SampleBounds sample_bounds(const float *coef) {
    return {least_sample_bits(std::min(lowest_bit_exponent(coef[1]), lowest_bit_exponent(coef[2]))),
            least_sample_bits(lowest_bit_exponent(coef[4]))};
}

// Whether no sample of a stream's frames -2 .. n-1 is non-zero and below the magnitude whose
// bits are `least` (0: none to look for).
bool none_below(const float *frames, int n, uint32_t least) {
    if (least == 0) return true;
    // Of a sample's bits b, 2b + 0x7FFFFFFF as a signed number: the sign is shifted out, zero
    // becomes the largest number and the rest keep the order of their magnitudes. So do the
    // high 16 bits (one minimum instruction for eight of them), which are at most those of the
    // bound's for every magnitude below it (and for a few just above it, which only cost a
    // second try).
    const __m128i offset = _mm_set1_epi32(0x7FFFFFFF);
    const auto key = [&](__m128i v) { return _mm_add_epi32(_mm_add_epi32(v, v), offset); };
    const float *p = frames - 4;
    const int count = 2 * (n + 2);
    __m128i least_key = offset;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = key(_mm_load_si128(reinterpret_cast<const __m128i *>(p + i)));
        const __m128i b = key(_mm_load_si128(reinterpret_cast<const __m128i *>(p + i + 4)));
        least_key = _mm_min_epi16(least_key, _mm_min_epi16(a, b));
    }
    for (; i + 2 <= count; i += 2) {
        least_key = _mm_min_epi16(least_key,
                                  key(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + i))));
    }
    alignas(16) int16_t keys[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(keys), least_key);
    const int16_t bound = static_cast<int16_t>((2 * least + 0x7FFFFFFFu) >> 16);
    return std::min({keys[1], keys[3], keys[5], keys[7]}) > bound;
}

struct Sums {
    __m128d forward_first, forward, feedback;
    __m128 y;
};

// What the next two frames of a band take from the frames before them, as soon as those are
// known: the products b1 * x1, b2 * x2 and a2 * y2 in double (exact), and a1 * y1 rounded to
// float. `later` is for the frame after next.
struct Recent {
    __m128d b1_x1, b2_x2, b2_x2_later;
    __m128d a2_y2, a2_y2_later;
    __m128 a1_y1;
};

Recent recent_of(const BandTaps &t, const float *x, const float *y) {
    const __m128d x1 = load_pair_as_double(x - 2), x2 = load_pair_as_double(x - 4);
    const __m128d y2 = load_pair_as_double(y - 4);
    return {_mm_mul_pd(x1, t.b1),
            _mm_mul_pd(x2, t.b2),
            _mm_mul_pd(x1, t.b2),
            _mm_mul_pd(y2, t.a2),
            _mm_mul_pd(load_pair_as_double(y - 2), t.a2),
            _mm_mul_ps(load_pair(y - 2), t.a1)};
}

// One frame of a band from its input x (both channels), moving `r` on by one frame.
[[gnu::always_inline]] inline Sums band_frame(const BandTaps &t, __m128 x, Recent &r) {
    Sums s;
    const __m128d xd = _mm_cvtps_pd(x);
    s.forward_first = _mm_add_pd(r.b1_x1, _mm_cvtps_pd(_mm_mul_ps(x, t.b0)));
    s.forward = _mm_add_pd(r.b2_x2, _mm_cvtps_pd(_mm_cvtpd_ps(s.forward_first)));
    s.feedback = _mm_add_pd(r.a2_y2, _mm_cvtps_pd(r.a1_y1));
    s.y = _mm_sub_ps(_mm_cvtpd_ps(s.forward), _mm_cvtpd_ps(s.feedback));
    r.b1_x1 = _mm_mul_pd(xd, t.b1);
    r.b2_x2 = r.b2_x2_later;
    r.b2_x2_later = _mm_mul_pd(xd, t.b2);
    r.a2_y2 = r.a2_y2_later;
    r.a2_y2_later = _mm_mul_pd(_mm_cvtps_pd(s.y), t.a2);
    r.a1_y1 = _mm_mul_ps(s.y, t.a1);
    return s;
}

// The midpoint tests of two frames: each frame's two forward sums, and both feedback sums in
// one test.
__m128i midpoints_of(const Sums &a, const Sums &b) {
    return _mm_or_si128(_mm_or_si128(float_midpoints(a.forward_first, a.forward),
                                     float_midpoints(b.forward_first, b.forward)),
                        float_midpoints(a.feedback, b.feedback));
}

// The band over n frames into y, both channels, the input's frames read from `input` and its
// memory from x's leading frames. False where a sum may have been rounded twice; y is then to
// be done again. Frames go in pairs, whose feedback sums share one test. y overlaps nothing
// else the pass reads (__restrict): otherwise each store would make the compiler load every
// coefficient again.
bool band_pass_fast(const BandTaps &t, const float *x, const float *input, float *__restrict y,
                    int n) {
    Recent r = recent_of(t, x, y);
    __m128i flags = _mm_setzero_si128();
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        const Sums a = band_frame(t, load_pair(input + 2 * k), r);
        store_pair(y + 2 * k, a.y);
        const Sums b = band_frame(t, load_pair(input + 2 * k + 2), r);
        store_pair(y + 2 * k + 2, b.y);
        flags = _mm_or_si128(flags, midpoints_of(a, b));
    }
    if (k < n) {
        const Sums a = band_frame(t, load_pair(input + 2 * k), r);
        store_pair(y + 2 * k, a.y);
        flags = _mm_or_si128(flags, midpoints_of(a, a));
    }
    return _mm_movemask_epi8(flags) == 0;
}

bool band_pass_fast(const BandTaps &t, const float *x, float *y, int n) {
    return band_pass_fast(t, x, x, y, n);
}

// The fast pass, and for bands with fine coefficients the check of its samples, the memory
// included. False where y is to be done again.
bool band_pass(const BandTaps &t, SampleBounds bounds, const float *x, float *y, int n) {
    return band_pass_fast(t, x, y, n) && none_below(x, n, bounds.input) &&
           none_below(y, n, bounds.output);
}

// The same with the exact fused multiply-add, sample by sample.
void band_pass_exact(const float *coef, const float *x, float *y, int n) {
    const float b0 = coef[0], b1 = coef[1], b2 = coef[2], a1 = coef[3], a2 = coef[4];
    for (int i = 0; i < 2 * n; ++i) {
        float forward = b0 * x[i];
        forward = exact_mul_add(b1, x[i - 2], forward);
        forward = exact_mul_add(b2, x[i - 4], forward);
        float feedback = a1 * y[i - 2];
        feedback = exact_mul_add(a2, y[i - 4], feedback);
        y[i] = forward - feedback;
    }
}

// A pass that failed again, in parts of this many frames: the fast pass where it holds, the
// exact one in the parts where it does not.
constexpr int kRetryFrames = 16;

void band_pass_again(const BandTaps &t, SampleBounds bounds, const float *coef, const float *x,
                     float *y, int n) {
    for (int k = 0; k < n; k += kRetryFrames) {
        const int part = std::min(kRetryFrames, n - k);
        if (!band_pass(t, bounds, x + 2 * k, y + 2 * k, part)) {
            band_pass_exact(coef, x + 2 * k, y + 2 * k, part);
        }
    }
}

// Memory x1, x2, y1, y2 of each channel into the streams' leading frames, and back from the
// last two frames of a pass of n frames (the input's from `input`, or from x's leading frames
// where the pass was shorter than two).
void put_memory(const float *left, const float *right, float *x, float *y) {
    const __m128 l = _mm_loadu_ps(left), r = _mm_loadu_ps(right);
    const __m128 x1_x2 = _mm_unpacklo_ps(l, r), y1_y2 = _mm_unpackhi_ps(l, r);
    _mm_store_ps(x - 4, _mm_shuffle_ps(x1_x2, x1_x2, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_store_ps(y - 4, _mm_shuffle_ps(y1_y2, y1_y2, _MM_SHUFFLE(1, 0, 3, 2)));
}
void take_memory(const float *x, const float *input, const float *y, int n, float *left,
                 float *right) {
    const auto two_frames = [](const float *second_last, const float *last) {
        return _mm_loadh_pi(load_pair(second_last), reinterpret_cast<const __m64 *>(last));
    };
    const int last = 2 * (n - 1);
    const __m128 xs = two_frames((n >= 2 ? input : x) + last - 2, input + last);
    const __m128 ys = two_frames(y + last - 2, y + last);
    _mm_storeu_ps(left, _mm_shuffle_ps(xs, ys, _MM_SHUFFLE(0, 2, 0, 2)));
    _mm_storeu_ps(right, _mm_shuffle_ps(xs, ys, _MM_SHUFFLE(1, 3, 1, 3)));
}

void load_chunk(const PlanarFrames in, int t, int n, float *x) {
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 l = _mm_loadu_ps(in.left + t + k), r = _mm_loadu_ps(in.right + t + k);
        _mm_store_ps(x + 2 * k, _mm_unpacklo_ps(l, r));
        _mm_store_ps(x + 2 * k + 4, _mm_unpackhi_ps(l, r));
    }
    for (; k < n; ++k) {
        x[2 * k] = in.left[t + k];
        x[2 * k + 1] = in.right[t + k];
    }
}
// Where the first band can read a chunk's frames as they are: the interleaved block itself.
const float *frames_in_place(const PlanarFrames, int) {
    return nullptr;
}
const float *frames_in_place(const InterleavedFrames in, int t) {
    return in.samples + 2 * t;
}

void load_chunk(const InterleavedFrames in, int t, int n, float *x) {
    const float *from = in.samples + 2 * t;
    int i = 0;
    for (; i + 4 <= 2 * n; i += 4) _mm_store_ps(x + i, _mm_loadu_ps(from + i));
    for (; i < 2 * n; ++i) x[i] = from[i];
}

// The last band's output times the gain, into the channel arrays.
void store_chunk(const float *y, float gain, int n, float *left, float *right) {
    const __m128 g = _mm_set1_ps(gain);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 p = _mm_mul_ps(_mm_load_ps(y + 2 * k), g);
        const __m128 q = _mm_mul_ps(_mm_load_ps(y + 2 * k + 4), g);
        _mm_storeu_ps(left + k, _mm_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + k, _mm_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; k < n; ++k) {
        left[k] = y[2 * k] * gain;
        right[k] = y[2 * k + 1] * gain;
    }
}

template <typename Frames>
void run_chunks(const ActiveBands &bands, const Frames &in, float *left, float *right, int frames,
                float gain) {
    BandTaps taps[kMaxCascadeBands];
    SampleBounds bounds[kMaxCascadeBands];
    for (int j = 0; j < bands.count; ++j) {
        taps[j] = taps_of(bands.coef[j]);
        bounds[j] = sample_bounds(bands.coef[j]);
    }
    Stream streams[2];
    for (int t = 0; t < frames; t += kChunk) {
        const int n = std::min(kChunk, frames - t);
        float *x = streams[0].frames();
        float *y = streams[1].frames();
        // The first band's fast pass reads interleaved frames where they are; anything more
        // (a check of its input, a second try) reads the copy.
        const float *in_place = frames_in_place(in, t);
        if (in_place == nullptr || bands.count == 0 || bounds[0].input != 0) {
            load_chunk(in, t, n, x);
            in_place = nullptr;
        }
        for (int j = 0; j < bands.count; ++j) {
            put_memory(bands.history_left[j], bands.history_right[j], x, y);
            const float *input = x;
            if (j == 0 && in_place != nullptr) {
                if (band_pass_fast(taps[0], x, in_place, y, n) &&
                    none_below(y, n, bounds[0].output)) {
                    input = in_place;
                } else {
                    load_chunk(in, t, n, x);
                }
            }
            if (input == x && !band_pass(taps[j], bounds[j], x, y, n)) {
                band_pass_again(taps[j], bounds[j], bands.coef[j], x, y, n);
            }
            take_memory(x, input, y, n, bands.history_left[j], bands.history_right[j]);
            std::swap(x, y);
        }
        store_chunk(x, gain, n, left + t, right + t);
    }
}

}  // namespace

void run_cascade_sse2(const ActiveBands &bands, float *left, float *right, int frames, float gain) {
    run_chunks(bands, PlanarFrames{left, right}, left, right, frames, gain);
}

void run_cascade_sse2(const ActiveBands &bands, const float *interleaved, float *left, float *right,
                      int frames, float gain) {
    run_chunks(bands, InterleavedFrames{interleaved}, left, right, frames, gain);
}

}  // namespace tesk::eq
