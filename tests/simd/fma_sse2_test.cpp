// The fused multiply-add built from SSE2 double arithmetic against the C library's fmaf, bit
// for bit, in each of the four lanes and in its scalar form: every pair of classes of operands
// (zeros, subnormals, normals, the largest floats, infinities, NaN), exact ties and near-ties
// built on purpose (where a plain double sum rounded to float goes wrong), cancellation down to
// subnormal and zero results, and millions of random operands: raw bit patterns, exponents
// chosen so that product and addend meet, audio-like values.
//
// TESK_EQ_FMA_CASES sets the random cases per class (default 2^22); for a long run, e.g.
// TESK_EQ_FMA_CASES=1000000000.
#include "simd/fma_sse2.h"
#include "support/fma_sse2_x4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace {

using tesk::simd::sse2::exact_mul_add;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kMinNormal = std::numeric_limits<float>::min();
constexpr float kMinSubnormal = std::numeric_limits<float>::denorm_min();

float from_bits(uint32_t bits) {
    return std::bit_cast<float>(bits);
}
uint32_t to_bits(float x) {
    return std::bit_cast<uint32_t>(x);
}

uint64_t cases_per_class() {
    const char *text = std::getenv("TESK_EQ_FMA_CASES");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : uint64_t{1} << 22;
}

// Same bits, or NaN on both sides (the payload of several NaN operands is left open).
bool agrees(float got, float want) {
    return to_bits(got) == to_bits(want) || (std::isnan(got) && std::isnan(want));
}

// Triples go four at a time through the vector form, lane by lane in arrival order, and one at a
// time through the scalar form; both are compared with fmaf. Reports the first few mismatches.
class FmaCheck {
public:
    void operator()(float a, float b, float c) {
        a_[filled_] = a;
        b_[filled_] = b;
        c_[filled_] = c;
        if (++filled_ == 4) run();
    }

    void finish(const char *what) {
        while (filled_ != 0) (*this)(1.0f, 1.0f, 0.0f);
        EXPECT_EQ(mismatches_, 0u) << what << ": " << mismatches_ << " of " << count_;
        std::printf("%s: %llu cases\n", what, static_cast<unsigned long long>(count_));
    }

private:
    void run() {
        filled_ = 0;
        float lanes[4];
        _mm_storeu_ps(
            lanes, support::exact_mul_add_x4(_mm_loadu_ps(a_), _mm_loadu_ps(b_), _mm_loadu_ps(c_)));
        for (int i = 0; i < 4; ++i) {
            const float want = std::fmaf(a_[i], b_[i], c_[i]);
            check(lanes[i], want, i, "vector lane");
            check(exact_mul_add(a_[i], b_[i], c_[i]), want, i, "scalar");
            ++count_;
        }
    }
    void check(float got, float want, int i, const char *form) {
        if (agrees(got, want)) return;
        if (++mismatches_ <= 5) {
            ADD_FAILURE() << form << ": fma(" << std::hexfloat << a_[i] << ", " << b_[i] << ", "
                          << c_[i] << ") = " << got << ", fmaf gives " << want;
        }
    }

    float a_[4] = {}, b_[4] = {}, c_[4] = {};
    int filled_ = 0;
    uint64_t count_ = 0;
    uint64_t mismatches_ = 0;
};

// The naive emulation the method guards against: the double sum rounded twice.
float double_rounded(float a, float b, float c) {
    return static_cast<float>(static_cast<double>(a) * b + c);
}

TEST(ExactMulAdd, EveryTripleOfSpecialValues) {
    const float magnitudes[] = {0.0f,
                                kMinSubnormal,
                                3 * kMinSubnormal,
                                kMinNormal - kMinSubnormal,
                                kMinNormal,
                                std::nextafter(kMinNormal, kInf),
                                0x1p-75f,
                                0x1p-63f,
                                0x1.fffffep-1f,
                                1.0f,
                                0x1.000002p0f,
                                1.5f,
                                3.0f,
                                0.1f,
                                1.0f / 3.0f,
                                0x1p63f,
                                0x1p64f,
                                0x1.fffffep63f,
                                0x1p127f,
                                kMax / 2,
                                kMax,
                                kInf,
                                from_bits(0x7fc00000),   // quiet NaN
                                from_bits(0x7f812345)};  // signalling NaN with a payload
    std::vector<float> values;
    for (const float m : magnitudes) {
        values.push_back(m);
        values.push_back(-m);
    }
    FmaCheck check;
    for (const float a : values) {
        for (const float b : values) {
            for (const float c : values) check(a, b, c);
        }
    }
    check.finish("special values");
}

// One NaN operand comes out as that NaN made quiet, as fmaf gives it. Where NaN operands meet
// each other or an invalid product, the result is a NaN whose payload is left open.
TEST(ExactMulAdd, OneNanOperandPassesQuieted) {
    const float nan = from_bits(0xff812345);
    const uint32_t quieted = 0xffc12345;
    const float cases[][3] = {{nan, 2.0f, 1.0f}, {2.0f, nan, 1.0f},  {2.0f, 1.0f, nan},
                              {nan, kInf, 0.0f}, {0.0f, nan, -kInf}, {kInf, 2.0f, nan}};
    for (const auto &t : cases) {
        float lanes[4];
        _mm_storeu_ps(lanes, support::exact_mul_add_x4(_mm_setr_ps(t[0], 1.0f, 1.0f, t[0]),
                                                       _mm_setr_ps(t[1], 1.0f, 1.0f, t[1]),
                                                       _mm_setr_ps(t[2], 1.0f, 1.0f, t[2])));
        EXPECT_EQ(to_bits(exact_mul_add(t[0], t[1], t[2])), quieted);
        EXPECT_EQ(to_bits(lanes[0]), quieted);
        EXPECT_EQ(to_bits(lanes[3]), quieted);
        EXPECT_EQ(to_bits(std::fmaf(t[0], t[1], t[2])), quieted);
    }
}

// Exact ties and near-ties between two floats, at every exponent including the subnormal range
// and the overflow threshold. Two shapes: an addend f plus a product worth half an ulp of f
// (exactly, or off by 2^-2k of it, which a double sum loses for large k); and a product that is
// itself a midpoint (25 significant bits) plus a tiny addend of either sign.
TEST(ExactMulAdd, TiesAndNearTiesAtEveryExponent) {
    std::mt19937_64 rng(16);
    FmaCheck check;
    uint64_t naive_wrong = 0;
    const auto add = [&](float a, float b, float c) {
        check(a, b, c);
        if (to_bits(double_rounded(a, b, c)) != to_bits(std::fmaf(a, b, c))) ++naive_wrong;
    };
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    const uint64_t rounds = cases_per_class() / 1600 + 1;
    for (uint64_t round = 0; round < rounds; ++round) {
        for (int biased = 0; biased <= 254; ++biased) {
            // The addend: a float of this binade (subnormal for 0), the largest of the binade
            // (for 254 the overflow threshold lies above it) and its power of two in turn.
            const uint32_t significand = round % 4 == 0   ? 0x7fffff
                                         : round % 4 == 1 ? 0
                                                          : static_cast<uint32_t>(rng()) & 0x7fffff;
            const float f = from_bits(static_cast<uint32_t>(biased) << 23 | significand);
            const float next = std::nextafter(f, kInf);
            // Exponent of half the gap above f (for the largest float, as if 2^128 were next:
            // the overflow threshold is that midpoint).
            const float gap = f != kMax ? next - f : f - std::nextafter(f, 0.0f);
            const int half_ulp = std::ilogb(gap) - 1;
            // a * b = 2^half_ulp (1 - 2^-2k), both factors floats.
            const int k = pick(1, 23);
            const int ua =
                pick(std::max(k - 149, half_ulp - 127), std::min(127, half_ulp + 149 - k));
            const float a = std::ldexp(1.0f + std::ldexp(1.0f, -k), ua);
            const float b = std::ldexp(1.0f - std::ldexp(1.0f, -k), half_ulp - ua);
            const float sign = rng() & 1 ? 1.0f : -1.0f;
            add(sign * a, b, sign * f);  // just below the midpoint above f
            add(sign * std::ldexp(1.0f, ua), std::ldexp(1.0f, half_ulp - ua), sign * f);  // on it
            add(sign * a, -b, sign * f);                    // just above the midpoint below f
            if (f != kMax) add(-sign * a, b, sign * next);  // just above the one below next
        }
        // A product with 25 significant bits, odd: a midpoint. Then a tiny addend.
        for (int e = -174; e <= 100; e += 2) {
            const float a = static_cast<float>(pick(1024, 2047) * 2 + 1);
            const float b = static_cast<float>(pick(2048, 4095) * 2 + 1);
            const int ea = std::clamp(e / 2, -140, 100);
            const float sa = std::ldexp(a, ea), sb = std::ldexp(b, e - ea);
            const int product_exponent = std::ilogb(sa) + std::ilogb(sb);
            const int low = std::max(-149, product_exponent - 120);
            const int tiny = pick(low, std::max(low, product_exponent - 26));
            const float c = std::ldexp(static_cast<float>(pick(1, 255)), tiny - 8);
            add(sa, sb, c);
            add(sa, sb, -c);
            add(-sa, sb, c);
            add(sa, sb, 0.0f);
        }
    }
    check.finish("ties");
    // The shapes reach the cases a double sum gets wrong.
    EXPECT_GT(naive_wrong, rounds);
    std::printf("ties: %llu where a double sum rounded to float is wrong\n",
                static_cast<unsigned long long>(naive_wrong));
}

// Random a and b, and c the negated float nearest to a * b, moved by up to three ulps: the
// result is the product's rounding error or little more, down to subnormal results and exact
// zeros (whose sign must come out right).
TEST(ExactMulAdd, CancellationDownToSubnormalAndZeroResults) {
    std::mt19937_64 rng(17);
    FmaCheck check;
    std::uniform_int_distribution<int> biased(1, 254);
    std::uniform_int_distribution<int> moves(-3, 3);
    for (uint64_t i = 0; i < cases_per_class(); ++i) {
        const uint32_t r = static_cast<uint32_t>(rng());
        const int ea = biased(rng);
        // Every other product lies between 2^-190 and 2^-63, around and below the bottom of the
        // normal range.
        const int eb =
            std::clamp(i % 2 == 0 ? 254 - ea + biased(rng) / 2 - 190 : biased(rng), 1, 254);
        const float a = from_bits((r & 0x807fffff) | static_cast<uint32_t>(ea) << 23);
        const float b = from_bits((static_cast<uint32_t>(rng()) & 0x807fffff) |
                                  static_cast<uint32_t>(eb) << 23);
        const float product = a * b;
        if (!std::isfinite(product)) continue;
        // Moved in magnitude, so that the sign stays and no move leaves the finite floats.
        const uint32_t c_bits = to_bits(-product);
        const int64_t magnitude =
            std::clamp<int64_t>((c_bits & 0x7fffffff) + moves(rng), 0, to_bits(kMax));
        check(a, b, from_bits((c_bits & 0x80000000) | static_cast<uint32_t>(magnitude)));
    }
    check.finish("cancellation");
}

TEST(ExactMulAdd, RandomBitPatterns) {
    std::mt19937_64 rng(18);
    FmaCheck check;
    for (uint64_t i = 0; i < cases_per_class(); ++i) {
        const uint64_t r = rng();
        check(from_bits(static_cast<uint32_t>(r)), from_bits(static_cast<uint32_t>(r >> 32)),
              from_bits(static_cast<uint32_t>(rng())));
    }
    check.finish("random bits");
}

// Random signs and significands; the exponents of a and b anywhere (subnormal included), the
// addend's exponent within 30 of the product's, so that the two meet in every way.
TEST(ExactMulAdd, RandomOperandsWhoseProductAndAddendMeet) {
    std::mt19937_64 rng(19);
    FmaCheck check;
    std::uniform_int_distribution<int> biased(0, 254);
    std::uniform_int_distribution<int> offset(-30, 30);
    for (uint64_t i = 0; i < cases_per_class(); ++i) {
        const int ea = biased(rng), eb = biased(rng);
        const int ec = std::clamp(ea + eb - 127 + offset(rng), 0, 254);
        const auto make = [&rng](int exponent) {
            return from_bits((static_cast<uint32_t>(rng()) & 0x807fffff) |
                             static_cast<uint32_t>(exponent) << 23);
        };
        const float a = make(ea), b = make(eb);
        check(a, b, make(ec));
    }
    check.finish("meeting exponents");
}

// What a filter computes: coefficients up to 2, samples and memories up to 1 (and the tiny
// memories of a decaying tail), partial sums up to 4.
TEST(ExactMulAdd, RandomAudioLikeValues) {
    std::mt19937_64 rng(20);
    FmaCheck check;
    std::uniform_real_distribution<float> coefficient(-2.0f, 2.0f);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::uniform_real_distribution<float> sum(-4.0f, 4.0f);
    for (uint64_t i = 0; i < cases_per_class(); ++i) {
        const float tail = i % 4 == 0 ? 1e-40f : 1.0f;
        check(coefficient(rng), tail * sample(rng), tail * sum(rng));
    }
    check.finish("audio-like");
}

}  // namespace
