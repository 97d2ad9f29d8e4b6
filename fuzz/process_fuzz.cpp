// libFuzzer entry of the process target: see cases.h.
#include <cstdio>
#include <cstdlib>

#include "cases.h"

// Prepares the environment once, then runs one process case per input; a non-empty fault string is
// printed and aborts, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::prepare_environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string fault = fuzz::run_process_case(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "process target: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
