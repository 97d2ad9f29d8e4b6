// The fuzz targets' bodies, shared by the libFuzzer programs and by the test that replays the
// committed corpus and regressions in every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A silent log and no PCM dumps: the targets make millions of calls.
void prepare_environment();

// One run over a fuzz input: empty when clean, else the first fault found.
//
// command: any sequence of command calls (any code, size, payload, reply size, null pointers)
// mixed with process calls and with releasing and recreating the instance.
std::string run_command_case(const uint8_t *data, size_t size);

// process: a configuration in any format and rate, then blocks of any size (up to 8192
// frames) with arbitrary sample bits, replacing or accumulating, in shared or separate
// buffers, with gain changes (any bits), pauses, device and mode changes and reconfiguration
// between them.
std::string run_process_case(const uint8_t *data, size_t size);

}  // namespace fuzz
