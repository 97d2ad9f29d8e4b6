// The vector layer of this unit (simd/vec.h: NEON on AArch64, SSE2 on x86-64) against its scalar
// twin, lane by lane: every four-lane operation the kernels use, on every pair of the values where
// the float semantics decide (signed zeros, subnormals, infinities, NaN, the integer limits).
// Each operation is written once, as a generic lambda, and runs on both layers.
#include "simd/vec.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "simd/vec_scalar.h"

namespace {

namespace native = tesk::simd::native;
namespace twin = tesk::simd::scalar;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

const float kFloats[] = {0.0f,    -0.0f,    1.0f, -1.0f, 0.5f,  -0.5f, 2.5f, -1.5f,
                         1e-40f,  -1e-40f,  kMax, -kMax, kInf,  -kInf, NAN,  -NAN,
                         0.9999f, -0.9999f, 2e9f, -2e9f, 1e-3f, 3.0f};
const int32_t kInts[] = {0,      1,       -1,      7,           -32768,      32767,   32768,
                         -32769, kIntMax, kIntMin, kIntMax - 1, kIntMin + 1, 1 << 30, -(1 << 30)};

// Every ordered pair of a table as two arrays, padded to whole groups of four.
template <typename T, size_t N>
std::array<std::vector<T>, 2> pairs_of(const T (&values)[N]) {
    std::array<std::vector<T>, 2> ab;
    for (size_t i = 0; i < N; ++i) {
        for (size_t j = 0; j < N; ++j) {
            ab[0].push_back(values[i]);
            ab[1].push_back(values[j]);
        }
    }
    while (ab[0].size() % 4 != 0) {
        ab[0].push_back(values[0]);
        ab[1].push_back(values[0]);
    }
    return ab;
}

// The lanes of a result, whichever layer and type it has.
template <typename V>
std::array<uint32_t, 4> bits_of(V v) {
    std::array<uint32_t, 4> bits;
    if constexpr (requires { V::load(static_cast<const float *>(nullptr)); }) {
        float lanes[4];
        store(lanes, v);
        std::memcpy(bits.data(), lanes, sizeof lanes);
    } else {
        int32_t lanes[4];
        store(lanes, v);
        std::memcpy(bits.data(), lanes, sizeof lanes);
    }
    return bits;
}

bool is_nan_bits(uint32_t bits) {
    return (bits & 0x7fffffffu) > 0x7f800000u;
}

// Equal bits, or two NaN (which NaN an arithmetic operation returns is the hardware's choice,
// and the twin runs on the same hardware's scalar instructions).
::testing::AssertionResult same_lanes(const std::array<uint32_t, 4> &got,
                                      const std::array<uint32_t, 4> &want) {
    for (int i = 0; i < 4; ++i) {
        if (got[i] != want[i] && !(is_nan_bits(got[i]) && is_nan_bits(want[i]))) {
            return ::testing::AssertionFailure()
                   << "lane " << i << ": " << std::hex << got[i] << " vs twin " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// op(a, b) on four lanes at a time of every pair of floats, on the layer and on the twin.
template <typename Op>
void expect_like_twin_on_floats(const char *name, Op op) {
    const auto ab = pairs_of(kFloats);
    for (size_t n = 0; n < ab[0].size(); n += 4) {
        const auto got =
            bits_of(op(native::F32x4::load(&ab[0][n]), native::F32x4::load(&ab[1][n])));
        const auto want = bits_of(op(twin::F32x4::load(&ab[0][n]), twin::F32x4::load(&ab[1][n])));
        ASSERT_TRUE(same_lanes(got, want)) << name << " at " << ab[0][n] << ", " << ab[1][n];
    }
}

template <typename Op>
void expect_like_twin_on_ints(const char *name, Op op) {
    const auto ab = pairs_of(kInts);
    for (size_t n = 0; n < ab[0].size(); n += 4) {
        const auto got =
            bits_of(op(native::I32x4::load(&ab[0][n]), native::I32x4::load(&ab[1][n])));
        const auto want = bits_of(op(twin::I32x4::load(&ab[0][n]), twin::I32x4::load(&ab[1][n])));
        ASSERT_TRUE(same_lanes(got, want)) << name << " at " << ab[0][n] << ", " << ab[1][n];
    }
}

// Fused multiply-adds exist only where the hardware has them (not in SSE2).
template <typename V>
concept HasMulAdd = requires(V v) {
    mul_add(v, v, v);
};

TEST(VectorLayer, FloatArithmeticAndSelectionsMatchTheTwin) {
    expect_like_twin_on_floats("+", [](auto a, auto b) { return a + b; });
    expect_like_twin_on_floats("-", [](auto a, auto b) { return a - b; });
    expect_like_twin_on_floats("*", [](auto a, auto b) { return a * b; });
    expect_like_twin_on_floats("pick_min", [](auto a, auto b) { return pick_min(a, b); });
    expect_like_twin_on_floats("pick_max", [](auto a, auto b) { return pick_max(a, b); });
    expect_like_twin_on_floats("abs", [](auto a, auto) { return abs(a); });
    if constexpr (HasMulAdd<native::F32x4>) {
        expect_like_twin_on_floats("mul_add", [](auto a, auto b) { return mul_add(a, b, b); });
    }
}

TEST(VectorLayer, MasksMatchTheTwin) {
    expect_like_twin_on_floats("greater_equal", [](auto a, auto b) { return greater_equal(a, b); });
    expect_like_twin_on_floats("less_equal", [](auto a, auto b) { return less_equal(a, b); });
    expect_like_twin_on_floats("greater", [](auto a, auto b) { return greater(a, b); });
    expect_like_twin_on_floats("is_nan", [](auto a, auto) { return is_nan(a); });
    expect_like_twin_on_floats("keep", [](auto a, auto b) { return keep(greater(a, b), a); });
    expect_like_twin_on_floats("any", [](auto a, auto b) {
        using F = decltype(a);
        return F::splat(any(greater(a, b)) ? 1.0f : 0.0f);
    });
    expect_like_twin_on_floats("lane_bits", [](auto a, auto b) {
        using F = decltype(a);
        return F::splat(static_cast<float>(lane_bits(greater(a, b))));
    });
    expect_like_twin_on_ints("select", [](auto a, auto b) {
        return select(greater_equal(to_float(a), to_float(b)), a, b);
    });
}

// any() looks at every lane, not only the first, and lane_bits() puts lane i at bit i.
TEST(VectorLayer, AnyAndLaneBitsSeeEachLane) {
    for (uint32_t set = 0; set < 16; ++set) {
        int32_t lanes[4];
        for (int i = 0; i < 4; ++i) lanes[i] = (set >> i) & 1 ? -1 : 0;
        EXPECT_EQ(any(native::I32x4::load(lanes)), set != 0) << set;
        EXPECT_EQ(lane_bits(native::I32x4::load(lanes)), set);
        EXPECT_EQ(lane_bits(twin::I32x4::load(lanes)), set);
    }
}

TEST(VectorLayer, IntegerOperationsMatchTheTwin) {
    expect_like_twin_on_ints("+", [](auto a, auto b) { return a + b; });
    expect_like_twin_on_ints("-", [](auto a, auto b) { return a - b; });
    expect_like_twin_on_ints("add_saturated", [](auto a, auto b) { return add_saturated(a, b); });
    expect_like_twin_on_ints("to_float", [](auto a, auto) { return to_float(a); });
}

// Conversion toward zero inside the range the layer promises (|v| < 2^31).
TEST(VectorLayer, TruncateMatchesTheTwinInsideItsRange) {
    const float values[] = {0.0f,       -0.0f,       0.5f,          -0.5f,          1.5f,  -2.5f,
                            8388607.5f, -8388608.0f, 2147483520.0f, -2147483520.0f, 1e-40f};
    for (const float v : values) {
        const auto got = bits_of(truncate(native::F32x4::splat(v)));
        const auto want = bits_of(truncate(twin::F32x4::splat(v)));
        EXPECT_TRUE(same_lanes(got, want)) << v;
    }
}

TEST(VectorLayer, SixteenBitLoadAndSaturatingStoreMatchTheTwin) {
    const int16_t in[4] = {-32768, -1, 1, 32767};
    EXPECT_EQ(bits_of(native::I32x4::load_s16(in)), bits_of(twin::I32x4::load_s16(in)));
    const auto ab = pairs_of(kInts);
    for (size_t n = 0; n < ab[0].size(); n += 4) {
        int16_t got[4], want[4];
        store_s16(got, native::I32x4::load(&ab[0][n]));
        store_s16(want, twin::I32x4::load(&ab[0][n]));
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << ab[0][n];
    }
}

TEST(VectorLayer, LanesAndSetKeepTheirOrder) {
    const auto v = native::F32x4::set(1.0f, 2.0f, 3.0f, 4.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(native::lane(v, i), static_cast<float>(i + 1));
}

}  // namespace
