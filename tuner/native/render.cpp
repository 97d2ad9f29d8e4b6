// tuner-render: the native reference for the tuning page. Runs libtesk_eq.so (opened with
// dlopen, AELI found by name, as the platform's effect factory does) over a raw signal, block by
// block, with a scripted command sequence, so that the browser's output can be compared with it.
//
//   tuner-render LIBRARY SCRIPT IN OUT [TRACE]
//
// IN and OUT: interleaved stereo 32-bit float, the machine's byte order, no header. SCRIPT, one
// setting a line: "rate HZ", "block FRAMES", "device MASK", "gains g0,...,g9" set up the stream;
// "at BLOCK gains g0,...,g9", "at BLOCK device MASK", "at BLOCK disable" and "at BLOCK enable"
// are sent just before block BLOCK (counted from 0). Switched off, every block still goes through
// `process`, as the page's worklet does: the effect's tail answers 0, the blocks after it -61
// (ENODATA), the input passed through. The last block is padded with silence; OUT has IN's length.
// TRACE receives, for each block, seven floats: the RMS processors' levels (left, right), the
// log10f of each as glibc computes it, their gains, and the peak limiter's gain (see
// EffectSession::dynamics).
//
//   tuner-render --designs LIBRARY RATE GAINS OUT
//
// Designs each set of ten gains in GAINS (raw floats) with the library's stereo_eq_set_gains at
// RATE and writes, per set, the ten bands' five coefficients (zeros for a band that is off) and
// the offset gain: 51 floats.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "effect_session.h"
#include "eq/stereo_eq.h"
#include "tesk_host/library.h"

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Switch { Disable, Enable };
using Command = std::variant<tuner::Gains, uint32_t, Switch>;  // gains, a device, on or off

struct Script {
    tuner::StreamSettings settings;
    std::multimap<uint64_t, Command> commands;  // by block, in the script's order
};

tuner::Gains parse_gains(const std::string &text) {
    tuner::Gains gains{};
    std::istringstream in(text);
    std::string item;
    int band = 0;
    while (std::getline(in, item, ',')) {
        if (band == tuner::kBands) throw Failure("more than ten gains: " + text);
        char *end = nullptr;
        gains[static_cast<std::size_t>(band++)] = std::strtof(item.c_str(), &end);
        if (end == item.c_str() || *end != '\0') throw Failure("not a gain: " + item);
    }
    if (band != tuner::kBands) throw Failure("fewer than ten gains: " + text);
    return gains;
}

uint32_t parse_unsigned(const std::string &text) {
    char *end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value > UINT32_MAX) throw Failure("not a number: " + text);
    return static_cast<uint32_t>(value);
}

// The commands that take a value; `value` is empty for the others.
Command parse_command(const std::string &what, const std::string &value) {
    if (what == "disable" || what == "enable") {
        if (!value.empty()) throw Failure(what + " takes no value: " + value);
        return what == "disable" ? Switch::Disable : Switch::Enable;
    }
    if (value.empty()) throw Failure(what + " needs a value");
    if (what == "gains") return parse_gains(value);
    if (what == "device") return parse_unsigned(value);
    throw Failure("unknown command: " + what);
}

bool send(tuner::EffectSession &session, const Command &command) {
    if (const auto *gains = std::get_if<tuner::Gains>(&command)) return session.set_gains(*gains);
    if (const auto *device = std::get_if<uint32_t>(&command)) return session.set_device(*device);
    return std::get<Switch>(command) == Switch::Enable ? session.enable() : session.disable();
}

Script read_script(const std::string &path) {
    std::ifstream file(path);
    if (!file) throw Failure(path + ": cannot read");
    Script script;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key;
        std::string value;
        if (!(words >> key) || key[0] == '#') continue;
        if (key == "at") {
            std::string block;
            std::string what;
            if (!(words >> block >> what)) throw Failure("incomplete: " + line);
            words >> value;
            script.commands.emplace(parse_unsigned(block), parse_command(what, value));
            continue;
        }
        if (!(words >> value)) throw Failure("no value: " + line);
        if (key == "rate")
            script.settings.sample_rate = parse_unsigned(value);
        else if (key == "block")
            script.settings.block_frames = parse_unsigned(value);
        else if (key == "device")
            script.settings.device = parse_unsigned(value);
        else if (key == "gains")
            script.settings.gains = parse_gains(value);
        else
            throw Failure("unknown setting: " + line);
    }
    if (script.settings.block_frames == 0) throw Failure("block must be at least 1 frame");
    return script;
}

std::vector<float> read_floats(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw Failure(path + ": cannot read");
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    if (bytes.size() % sizeof(float) != 0) throw Failure(path + ": not whole floats");
    std::vector<float> floats(bytes.size() / sizeof(float));
    std::memcpy(floats.data(), bytes.data(), bytes.size());
    return floats;
}

std::vector<float> read_samples(const std::string &path) {
    std::vector<float> samples = read_floats(path);
    if (samples.size() % 2 != 0) throw Failure(path + ": not whole stereo frames");
    return samples;
}

void write_floats(const std::string &path, const std::vector<float> &samples) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
    if (!file) throw Failure(path + ": cannot write");
}

// The library as the platform's effect factory finds it, its record checked.
tesk::host::Library load(const std::string &path) {
    tesk::host::Library library(path);
    if (!library.ok()) throw Failure("cannot load the library: " + library.error());
    return library;
}

void render(const std::string &library_path, const Script &script, const std::vector<float> &in,
            std::vector<float> &out, std::vector<float> &trace) {
    const tesk::host::Library library = load(library_path);
    tuner::EffectSession session(library.record(), 0);
    if (!session.handle() || !session.start(script.settings)) throw Failure(session.error());

    const std::size_t block = script.settings.block_frames;
    const std::size_t frames = in.size() / 2;
    std::vector<float> block_in(block * 2);
    std::vector<float> block_out(block * 2);
    out.assign(in.size(), 0.0f);
    // What process may answer: 0 while on; switched off, 0 during the tail, then -ENODATA.
    bool on = true;
    bool tail_over = false;
    uint64_t index = 0;
    for (std::size_t first = 0; first < frames; first += block, ++index) {
        const auto [begin, end] = script.commands.equal_range(index);
        for (auto command = begin; command != end; ++command) {
            if (!send(session, command->second)) throw Failure(session.error());
            if (const auto *change = std::get_if<Switch>(&command->second)) {
                on = *change == Switch::Enable;
                tail_over = false;
            }
        }
        const std::size_t count = std::min(block, frames - first);
        std::fill(block_in.begin(), block_in.end(), 0.0f);
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(2 * first), 2 * count,
                    block_in.begin());
        const int32_t result =
            session.process(block_in.data(), block_out.data(), static_cast<uint32_t>(block));
        const bool expected = result == 0 ? on || !tail_over : !on && result == -ENODATA;
        if (!expected)
            throw Failure("process returned " + std::to_string(result) + " at block " +
                          std::to_string(index) + (on ? "" : " (switched off)"));
        tail_over = !on && result == -ENODATA;
        std::copy_n(block_out.begin(), 2 * count,
                    out.begin() + static_cast<std::ptrdiff_t>(2 * first));
        const tuner::Dynamics d = session.dynamics();
        trace.insert(trace.end(),
                     {d.rms_level[0], d.rms_level[1], d.rms_level_log10[0], d.rms_level_log10[1],
                      d.rms_gain[0], d.rms_gain[1], d.peak_gain});
    }
    std::fprintf(stderr, "tuner-render: %zu frames in %llu blocks of %zu; status: %s\n", frames,
                 static_cast<unsigned long long>(index), block, session.status().c_str());
}

void *symbol(const tesk::host::Library &library, const char *name) {
    void *address = library.symbol(name);
    if (!address) throw Failure(std::string("the library does not export ") + name);
    return address;
}

std::vector<float> designs(const std::string &library_path, int rate,
                           const std::vector<float> &gains) {
    const tesk::host::Library library = load(library_path);
    const auto init = reinterpret_cast<void *(*)(int)>(symbol(library, "_Z14stereo_eq_initi"));
    const auto set_gains =
        reinterpret_cast<void (*)(void *, float *)>(symbol(library, "_Z19stereo_eq_set_gainsPvPf"));
    const auto deinit =
        reinterpret_cast<void (*)(void *)>(symbol(library, "_Z16stereo_eq_deinitPv"));
    void *handle = init(rate);
    if (!handle) throw Failure("stereo_eq_init gave no instance");
    std::vector<float> out;
    for (std::size_t set = 0; set + kEqBands <= gains.size(); set += kEqBands) {
        float applied[kEqBands];
        std::copy_n(gains.begin() + static_cast<std::ptrdiff_t>(set), kEqBands, applied);
        set_gains(handle, applied);
        const auto &eq = *static_cast<const stereo_eq_t *>(handle);
        for (int band = 0; band < kEqBands; ++band)
            for (int k = 0; k < 5; ++k)
                out.push_back(eq.band_active[band] == 1 ? eq.coef[band][k] : 0.0f);
        out.push_back(eq.offset_gain);
    }
    deinit(handle);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 6 && std::string(argv[1]) == "--designs") {
        try {
            write_floats(argv[5], designs(argv[2], static_cast<int>(parse_unsigned(argv[3])),
                                          read_floats(argv[4])));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "tuner-render: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    if (argc != 5 && argc != 6) {
        std::fputs(
            "usage: tuner-render LIBRARY SCRIPT IN OUT [TRACE]\n"
            "       tuner-render --designs LIBRARY RATE GAINS OUT\n",
            stderr);
        return 2;
    }
    // Only the library's warnings and errors, unless the caller chose otherwise.
    setenv("ANDROID_LOG_TAGS", "*:w", 0);
    try {
        const Script script = read_script(argv[2]);
        const std::vector<float> in = read_samples(argv[3]);
        std::vector<float> out;
        std::vector<float> trace;
        render(argv[1], script, in, out, trace);
        write_floats(argv[4], out);
        if (argc == 6) write_floats(argv[5], trace);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tuner-render: %s\n", error.what());
        return 1;
    }
    return 0;
}
