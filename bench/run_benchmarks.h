// Google Benchmark's main for the programs here, which register their cases in code first: the
// command line read, the cases run (through `reporter`, or the console's), the library shut down.
#pragma once

#include <benchmark/benchmark.h>

namespace bench {

inline int run_benchmarks(int argc, char **argv, benchmark::BenchmarkReporter *reporter = nullptr) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
