// The fuzz targets in every build: each committed seed and each regression (an input that once
// found a fault) is replayed through the target's body, and so is a fixed set of random
// inputs. Under the asan preset the sanitizers watch these runs as they watch the fuzzer's.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cases.h"
#include "support/case_names.h"

namespace {

namespace fs = std::filesystem;

struct Target {
    const char *name;
    std::string (*run)(const uint8_t *, size_t);
};

void PrintTo(const Target &t, std::ostream *os) {
    *os << t.name;
}

const Target kTargets[] = {{"command", fuzz::run_command_case},
                           {"process", fuzz::run_process_case}};

class FuzzReplay : public testing::TestWithParam<Target> {
protected:
    static void SetUpTestSuite() { fuzz::prepare_environment(); }
};

std::vector<uint8_t> read_file(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> inputs_in(const fs::path &dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST_P(FuzzReplay, SeedsAndRegressionsRunClean) {
    const fs::path root = TESK_EQ_FUZZ_DIR;
    const std::vector<fs::path> seeds = inputs_in(root / "corpus" / GetParam().name);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus in " << root / "corpus" / GetParam().name;
    std::vector<fs::path> inputs = seeds;
    for (const fs::path &p : inputs_in(root / "regressions" / GetParam().name)) inputs.push_back(p);
    for (const fs::path &path : inputs) {
        const std::vector<uint8_t> data = read_file(path);
        EXPECT_EQ(GetParam().run(data.data(), data.size()), "") << path;
    }
}

TEST_P(FuzzReplay, RandomInputsRunClean) {
    std::mt19937 rng(20260624);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> data(std::uniform_int_distribution<size_t>(1, 2048)(rng));
        for (uint8_t &b : data) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(GetParam().run(data.data(), data.size()), "") << "random input " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(kTargets), support::PrintedName());

}  // namespace
