/*
 * Appends sample blocks to raw dump files and gathers processing times, both driven by fields of
 * the effect context. Dumping opens and closes its file on every block, so no handle is kept
 * between calls. Timing totals build up in the context until the window's frame count is reached,
 * then are logged and cleared.
 */
#include "frame/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <log/log.h>

#include "effect/identity.h"

namespace {

constexpr size_t kDumpNameSize = 256;

// The platform's fixed dump directory; a host build may point it elsewhere.
const char *dump_directory() {
#ifndef __ANDROID__
    if (const char *dir = std::getenv("TESK_EQ_DUMP_DIR")) return dir;
#endif
    return "/data/zrtlog/audio_dump";
}

// Appends, creating the file when missing; a file that cannot be opened is skipped silently.
static void raw_write(char const *path, void const *data, unsigned long size) {
    std::FILE *file = std::fopen(path, "ab+");
    if (file == nullptr) return;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
}

}  // namespace

void dump_block(const tesk_eq_context_t *ctx, DumpPoint point, const float *block) {
    if (ctx->dump_pcm == 0) return;
    char name[kDumpNameSize] = {};
    const char *format =
        point == DumpPoint::Input ? "%s/tesk_eq_%p_%d_%u_in.pcm" : "%s/tesk_eq_%p_%d_%u_out.pcm";
    // The sample rate is part of the name, so a rate change continues in a different file.
    std::snprintf(name, sizeof name, format, dump_directory(), static_cast<const void *>(ctx),
                  ctx->session_id, ctx->sample_rate);
    // Eight bytes per frame are two 32-bit floats, written without a header.
    raw_write(name, block, static_cast<unsigned long>(ctx->frame_count) * 8);
}

int64_t monotonic_time_us() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widening before the multiplication keeps the product in 64 bits even where tv_sec is
    // narrower.
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

void record_block_time(tesk_eq_context_t *ctx, int64_t elapsed_us) {
    ctx->stat_total_us += elapsed_us;
    if (elapsed_us >= ctx->stat_max_us) ctx->stat_max_us = elapsed_us;
    ctx->stat_loops += 1;
    ctx->stat_frames =
        static_cast<int32_t>(static_cast<uint32_t>(ctx->stat_frames) + ctx->frame_count);
    // The block that reaches the window is already counted, so the report includes it.
    if (ctx->stat_frames < ctx->stat_window_frames) return;

    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag,
                        "tesk_eq_process CPU usage: %d loops take %lld msecs, max %f msecs",
                        ctx->stat_loops, static_cast<long long>(ctx->stat_total_us / 1000),
                        static_cast<double>(ctx->stat_max_us) * 0.001);
    // The divisor is formed in 32-bit integers (it wraps like one), the division in double.
    const auto loops_ms = static_cast<int32_t>(static_cast<uint32_t>(ctx->stat_loops) * 1000u);
    // Microseconds over loops x 1000 give milliseconds per loop: 6000 us in 4 loops is 6000 / 4000
    // = 1.5.
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag,
                        "tesk_eq_process mean: %f msec & %d frames for each loop; sid: %d",
                        static_cast<double>(ctx->stat_total_us) / loops_ms,
                        ctx->stat_frames / ctx->stat_loops, ctx->session_id);
    ctx->stat_loops = 0;
    ctx->stat_frames = 0;
    ctx->stat_total_us = 0;
    ctx->stat_max_us = 0;
}
