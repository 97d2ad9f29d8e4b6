// Bit-for-bit comparison, what the library's results are held to: NaNs compare by their bits,
// and +0 and -0 differ.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace support {

// The `size` bytes at `a` and at `b` are the same.
inline bool same_bits(const void *a, const void *b, std::size_t size) {
    return std::memcmp(a, b, size) == 0;
}

// Two objects of one size (floats, arrays, records) hold the same bits. Pointers are refused:
// what they point to is compared with the form above.
template <typename A, typename B>
requires(sizeof(A) == sizeof(B) && std::is_trivially_copyable_v<A> &&
         std::is_trivially_copyable_v<B> && !std::is_pointer_v<A> &&
         !std::is_pointer_v<B>) bool same_bits(const A &a, const B &b) {
    return same_bits(&a, &b, sizeof(A));
}

// Two vectors of one length hold the same bits.
template <typename T>
bool same_bits(const std::vector<T> &a, const std::vector<T> &b) {
    return a.size() == b.size() && same_bits(a.data(), b.data(), a.size() * sizeof(T));
}

// Two samples agree bit for bit, or both are NaN: for kernels whose NaN payloads depend on which
// operand an instruction keeps.
inline bool same_sample(float a, float b) {
    return same_bits(a, b) || (std::isnan(a) && std::isnan(b));
}

}  // namespace support
