// Heap bytes one effect instance holds: the program counts what it asks of malloc, calloc and
// realloc and what it frees, around the creation, configuration and first block of one
// instance, and then over a run of steady blocks (which must allocate nothing; the reliability
// suite's realtime test is the check that fails the build, this only reports).
//
//   instance_memory [--rate 48000] [--frames 1200] [--list]
// --list also prints the size of every block the instance holds, in order of allocation.
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

// Requested sizes of the live blocks, by address (open addressing; never allocates).
constexpr size_t kSlots = 1 << 16;
struct Slot {
    void *pointer;
    size_t size;
    size_t serial;  // order of allocation
};
Slot slots[kSlots];
size_t live_bytes = 0;
size_t calls = 0;
size_t serial = 0;

size_t slot_of(void *p) {
    return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull % kSlots;
}

void remember(void *p, size_t size) {
    if (p == nullptr) return;
    ++calls;
    for (size_t i = slot_of(p);; i = (i + 1) % kSlots) {
        if (slots[i].pointer == nullptr || slots[i].pointer == p) {
            slots[i] = {p, size, ++serial};
            live_bytes += size;
            return;
        }
    }
}

void forget(void *p) {
    if (p == nullptr) return;
    ++calls;
    for (size_t i = slot_of(p); slots[i].pointer != nullptr; i = (i + 1) % kSlots) {
        if (slots[i].pointer == p) {
            live_bytes -= slots[i].size;
            // Backward-shift deletion keeps every probe chain intact.
            size_t hole = i;
            for (size_t j = (i + 1) % kSlots; slots[j].pointer != nullptr; j = (j + 1) % kSlots) {
                const size_t home = slot_of(slots[j].pointer);
                const bool movable =
                    hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
                if (movable) {
                    slots[hole] = slots[j];
                    hole = j;
                }
            }
            slots[hole] = {nullptr, 0, 0};
            return;
        }
    }
}

}  // namespace

extern "C" void *malloc(size_t size) {
    void *p = __libc_malloc(size);
    remember(p, size);
    return p;
}

extern "C" void *calloc(size_t count, size_t size) {
    void *p = __libc_calloc(count, size);
    remember(p, count * size);
    return p;
}

extern "C" void *realloc(void *old, size_t size) {
    forget(old);
    void *p = __libc_realloc(old, size);
    remember(p, size);
    return p;
}

extern "C" void free(void *p) {
    forget(p);
    __libc_free(p);
}

int main(int argc, char **argv) {
    int rate = 48000;
    size_t frames = 1200;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--list") {
            list = true;
        } else if (key == "--rate" && i + 1 < argc) {
            rate = std::atoi(argv[++i]);
        } else if (key == "--frames" && i + 1 < argc) {
            frames = static_cast<size_t>(std::atol(argv[++i]));
        }
    }
    setenv("ANDROID_LOG_TAGS", "*:s", 1);
    std::vector<float> input = bench::music(frames * 200, rate, bench::Level::Loud);
    std::vector<float> out(2 * frames);

    const size_t before = live_bytes;
    const size_t first_serial = serial + 1;
    auto *effect = new bench::EffectInstance(static_cast<uint32_t>(rate), AUDIO_FORMAT_PCM_FLOAT);
    const size_t configured = live_bytes - before - sizeof(bench::EffectInstance);
    effect->process(input.data(), out.data(), frames);
    const size_t held = live_bytes - before - sizeof(bench::EffectInstance);
    // The instance's blocks (not its host-side wrapper object), without allocating.
    static Slot held_slots[kSlots];
    size_t held_count = 0;
    for (const Slot &slot : slots) {
        if (slot.pointer != nullptr && slot.serial > first_serial) held_slots[held_count++] = slot;
    }
    std::sort(held_slots, held_slots + held_count,
              [](const Slot &a, const Slot &b) { return a.serial < b.serial; });

    const size_t calls_before = calls;
    for (size_t b = 1; b < 200; ++b) {
        effect->process(&input[2 * frames * b], out.data(), frames);
    }
    const size_t steady_calls = calls - calls_before;
    delete effect;
    const size_t left = live_bytes - before;

    std::printf("rate %d, blocks of %zu frames\n", rate, frames);
    std::printf("heap bytes after configuration:  %zu\n", configured);
    std::printf("heap bytes held after one block: %zu\n", held);
    std::printf("heap calls in 199 steady blocks: %zu\n", steady_calls);
    std::printf("heap bytes left after release:   %zu\n", left);
    if (list) {
        std::printf("blocks held, in order of allocation:");
        for (size_t i = 0; i < held_count; ++i) std::printf(" %zu", held_slots[i].size);
        std::printf("\n");
    }
    return 0;
}
