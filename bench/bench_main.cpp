// Runs every registered benchmark and prints the results table after the usual console output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_table.h"
#include "run_benchmarks.h"

namespace bench {

void TableReporter::ReportRuns(const std::vector<Run> &runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
            continue;
        }
        const auto frames = run.counters.find("frames");
        const auto rate = run.counters.find("rate");
        if (frames == run.counters.end() || rate == run.counters.end()) {
            continue;
        }
        samples_.push_back({run.family_index, run.run_name.function_name,
                            run.cpu_accumulated_time * 1e9 / static_cast<double>(run.iterations),
                            frames->second.value, rate->second.value});
    }
}

namespace {

struct Side {
    std::vector<double> ns_per_frame;
    double rate = 0.0;

    double median() const {
        std::vector<double> sorted = ns_per_frame;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    }
};

// Time per block over block duration: (ns per frame x frames) / (frames / rate x 1e9).
double cpu_load_percent(double ns_per_frame, double rate) {
    return ns_per_frame * rate * 1e-9 * 100.0;
}

}  // namespace

void TableReporter::Finalize() {
    ConsoleReporter::Finalize();
    // Cases in the order they were registered, whatever order the runs were interleaved in.
    std::stable_sort(samples_.begin(), samples_.end(),
                     [](const Sample &a, const Sample &b) { return a.family < b.family; });
    std::vector<std::string> order;
    std::map<std::string, Side> library, model;
    for (const Sample &s : samples_) {
        const size_t slash = s.name.rfind('/');
        const std::string name = s.name.substr(0, slash);
        const std::string side = s.name.substr(slash + 1);
        if (std::find(order.begin(), order.end(), name) == order.end()) {
            order.push_back(name);
        }
        Side &target = side == "model" ? model[name] : library[name];
        target.ns_per_frame.push_back(s.cpu_ns_per_iteration / s.frames);
        target.rate = s.rate;
    }
    std::printf(
        "\n| case | library ns/frame | library CPU load | model ns/frame | model CPU load "
        "| speed-up |\n|---|---:|---:|---:|---:|---:|\n");
    for (const std::string &name : order) {
        if (library[name].ns_per_frame.empty() || model[name].ns_per_frame.empty()) {
            continue;
        }
        const double lib = library[name].median();
        const double mod = model[name].median();
        const double rate = library[name].rate;
        std::printf("| %s | %.2f | %.3f %% | %.2f | %.3f %% | %.1fx |\n", name.c_str(), lib,
                    cpu_load_percent(lib, rate), mod, cpu_load_percent(mod, rate), mod / lib);
    }
    std::fflush(stdout);
}

}  // namespace bench

int main(int argc, char **argv) {
    // The effect reports its processing time to the log every five seconds of audio; the
    // benchmark's own output is the point here.
    setenv("ANDROID_LOG_TAGS", "*:s", 1);
    bench::TableReporter reporter;
    return bench::run_benchmarks(argc, argv, &reporter);
}
