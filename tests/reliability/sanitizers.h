// Which sanitizer runtime, if any, the test program runs under. The runtimes replace the
// allocator, so allocation probes use their hooks instead of interposing malloc.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESK_RELIABILITY_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESK_RELIABILITY_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifndef TESK_RELIABILITY_SANITIZER_ALLOCATOR
#define TESK_RELIABILITY_SANITIZER_ALLOCATOR 0
#endif

namespace reliability {

inline constexpr bool kSanitizerAllocator = TESK_RELIABILITY_SANITIZER_ALLOCATOR != 0;

}  // namespace reliability
