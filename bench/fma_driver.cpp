// Fused multiply-adds many times over, for instructions per fma under callgrind
// (--collect-atstart=no: only the measured loop is collected). Prints the number of fmas.
//
//   fma_driver sse2-emulated-x4|sse2-emulated-scalar|fmaf arrays|chain [--count N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "fma_kernels.h"

int main(int argc, char **argv) {
    using bench::fma::Kind;
    size_t count = 1 << 20;
    if (argc == 5 && std::strcmp(argv[3], "--count") == 0) {
        count = static_cast<size_t>(std::atol(argv[4])) / 4096 * 4096;
    }
    Kind kind = Kind::vector;
    bool known = false;
    for (const Kind k : {Kind::vector, Kind::scalar, Kind::library}) {
        if (argc >= 3 && std::strcmp(argv[1], bench::fma::kind_name(k)) == 0) {
            kind = k;
            known = true;
        }
    }
    const std::string shape = argc >= 3 ? argv[2] : "";
    if (!known || (shape != "arrays" && shape != "chain") || (argc != 3 && argc != 5) ||
        count == 0) {
        std::fprintf(stderr,
                     "usage: %s sse2-emulated-x4|sse2-emulated-scalar|fmaf arrays|chain "
                     "[--count N]\n",
                     argv[0]);
        return 2;
    }
    constexpr size_t kBlock = 4096;
    bench::fma::Arrays x = bench::fma::audio_like_arrays(kBlock);
    float y = 0.25f;
    CALLGRIND_TOGGLE_COLLECT;
    if (shape == "arrays") {
        for (size_t done = 0; done < count; done += kBlock) {
            bench::fma::over_arrays(kind, x.a.data(), x.b.data(), x.c.data(), x.out.data(), kBlock);
        }
    } else {
        y = bench::fma::along_chain(kind, 0.999f, 1e-3f, y, count);
    }
    CALLGRIND_TOGGLE_COLLECT;
    // A chain of the vector form runs four lanes per step.
    const size_t fmas = shape == "chain" && kind == Kind::vector ? 4 * count : count;
    std::printf("fmas %zu (%g %g)\n", fmas, static_cast<double>(x.out[kBlock - 1]),
                static_cast<double>(y));
    return 0;
}
