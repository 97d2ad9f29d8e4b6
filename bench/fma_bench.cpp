// Time of one fused multiply-add: the SSE2 emulation (four lanes, and its scalar form) against
// the C library's fmaf, over arrays of audio-like values (throughput) and along a dependent
// chain (latency). Run it once as it is (glibc's fmaf is then the FMA instruction behind a call
// where the processor has one) and once with GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-FMA4 (glibc's
// software fmaf, what a processor without FMA runs); scripts/bench.sh --fma does both.
#include <benchmark/benchmark.h>

#include "fma_kernels.h"
#include "run_benchmarks.h"

namespace {

using bench::fma::Kind;

constexpr size_t kCount = 4096;

void over_arrays(benchmark::State &state, Kind kind) {
    bench::fma::Arrays x = bench::fma::audio_like_arrays(kCount);
    for (auto _ : state) {
        bench::fma::over_arrays(kind, x.a.data(), x.b.data(), x.c.data(), x.out.data(), kCount);
        benchmark::DoNotOptimize(x.out.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_fma"] = benchmark::Counter(
        kCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void along_chain(benchmark::State &state, Kind kind) {
    float y = 0.25f;
    for (auto _ : state) {
        y = bench::fma::along_chain(kind, 0.999f, 1e-3f, y, kCount);
        benchmark::DoNotOptimize(y);
    }
    state.counters["per_step"] = benchmark::Counter(
        kCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void register_all() {
    for (const Kind kind : {Kind::vector, Kind::scalar, Kind::library}) {
        const std::string name = bench::fma::kind_name(kind);
        benchmark::RegisterBenchmark(("fma/arrays/" + name).c_str(), over_arrays, kind);
        benchmark::RegisterBenchmark(("fma/chain/" + name).c_str(), along_chain, kind);
    }
}

}  // namespace

int main(int argc, char **argv) {
    register_all();
    return bench::run_benchmarks(argc, argv);
}
