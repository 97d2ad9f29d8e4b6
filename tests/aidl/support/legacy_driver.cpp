/*
 * Serves descriptors and configured sessions from one shared library handle, loaded on first use
 * and kept until the program exits.
 */
#include "support/legacy_driver.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tesk_host/library.h"

namespace legacy {

namespace {

// Opened once per test program; null, with the failure reported, when it cannot be.
const tesk::host::Library *library() {
    static const tesk::host::Library lib = [] {
        // The environment variable wins over the built-in path, even when set but empty.
        const char *path = std::getenv("TESK_EQ_LIBRARY");
        return tesk::host::Library(path != nullptr ? path : TESK_EQ_LIBRARY_PATH);
    }();
    // Checked outside the initialiser, so each later call reports the failed load again.
    if (!lib.ok()) {
        ADD_FAILURE() << lib.path() << ": " << lib.error();
        return nullptr;
    }
    return &lib;
}

}  // namespace

const effect_descriptor_t &descriptor() {
    // Queried once; if the library did not load, callers keep getting a zeroed descriptor.
    static const effect_descriptor_t d = [] {
        effect_descriptor_t got{};
        const tesk::host::Library *lib = library();
        EXPECT_TRUE(lib != nullptr && lib->descriptor(tesk::host::kEffectUuid, got) == 0);
        return got;
    }();
    return d;
}

std::unique_ptr<tesk::host::Session> open(uint32_t rate, int32_t session, int32_t io) {
    const tesk::host::Library *lib = library();
    if (lib == nullptr) return nullptr;
    auto effect = std::make_unique<tesk::host::Session>(lib->record(), session, io);
    // Stops at the first refusal; unlike a failed load, this adds no test failure itself.
    if (!effect->ok() || !effect->init().ok() ||
        !effect->configure(tesk::host::StreamConfig{.sample_rate = rate}).ok()) {
        return nullptr;
    }
    return effect;
}

}  // namespace legacy
