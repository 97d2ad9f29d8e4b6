// The results table: every case runs as "<case>/library" and "<case>/model"; the table shows,
// per case, nanoseconds per stereo frame, the real-time CPU load (time per block / block
// duration) of both, and the library's speed-up over the model, the figure that survives a noisy
// machine because both sides ran on it in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Frames handled per iteration and the sampling rate, for the table.
inline void set_counters(benchmark::State &state, size_t frames, int rate) {
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["rate"] = rate;
}

// Console output as usual, and the table once all benchmarks have run. With repetitions the
// median CPU time of each benchmark is used.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

private:
    struct Sample {
        int64_t family;  // registration order
        std::string name;
        double cpu_ns_per_iteration;
        double frames;
        double rate;
    };
    std::vector<Sample> samples_;
};

}  // namespace bench
