// Emscripten 3.1.6 (Debian 12) ships a libc++ without std::bit_cast; its clang has the builtin
// that later libc++ versions implement it with. Included ahead of every source of the
// WebAssembly build.
#pragma once

#include <bit>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From &from) noexcept {
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
