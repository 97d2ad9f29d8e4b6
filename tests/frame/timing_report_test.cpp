// The processing-time window and its two report lines, fed with exact durations.
#include "frame/diagnostics.h"

#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

// The statistics start at zero, so each test begins with an empty window; session 17 is what the
// report prints as sid.
tesk_eq_context_t window_context(uint32_t frame_count, int32_t window_frames) {
    tesk_eq_context_t ctx{};
    ctx.session_id = 17;
    ctx.frame_count = frame_count;
    ctx.stat_window_frames = window_frames;
    return ctx;
}

TEST(TimingReport, ReportsTheWindowWithExactFigures) {
    tesk_eq_context_t ctx = window_context(1200, 240000);
    support::LogCapture before_log;
    // 199 blocks make 238800 frames, one block short of the window, so nothing may be logged yet.
    for (int i = 0; i < 199; ++i) record_block_time(&ctx, 5000);
    const std::string before = before_log.stop();
    EXPECT_EQ(before, "");
    EXPECT_EQ(ctx.stat_loops, 199);
    EXPECT_EQ(ctx.stat_frames, 199 * 1200);

    support::LogCapture report_log;
    // This block brings the count to exactly 240000, which closes the window. The total prints as
    // whole milliseconds, cut rather than rounded (1000.999 gives 1000), while the mean keeps the
    // microseconds: 1000999 / 200 = 5004.995 us.
    record_block_time(&ctx, 5999);  // 1000999 us in all
    const std::string report = report_log.stop();
    EXPECT_EQ(report,
              "D/_Q_tesk_eq_sfx: tesk_eq_process CPU usage: 200 loops take 1000 msecs, max "
              "5.999000 msecs\n"
              "D/_Q_tesk_eq_sfx: tesk_eq_process mean: 5.004995 msec & 1200 frames for each "
              "loop; sid: 17\n");
    // A report clears the sums and the maximum for the next window but keeps the window length.
    EXPECT_EQ(ctx.stat_loops, 0);
    EXPECT_EQ(ctx.stat_frames, 0);
    EXPECT_EQ(ctx.stat_total_us, 0);
    EXPECT_EQ(ctx.stat_max_us, 0);
    EXPECT_EQ(ctx.stat_window_frames, 240000);
}

// The block that reaches the window closes it and counts in it; the frames per loop are an
// integer division.
TEST(TimingReport, ClosingBlockBelongsToTheWindowItCloses) {
    tesk_eq_context_t ctx = window_context(1000, 2500);
    support::LogCapture log;
    record_block_time(&ctx, 10);
    record_block_time(&ctx, 10);
    // Each call counts the frame_count it finds, so the sum is 1000 + 1000 + 500 = 2500 and the
    // third block closes the window. The report averages over the window: 2500 / 3 gives 833
    // frames and 21 us / 3 gives 0.007 msec.
    ctx.frame_count = 500;
    record_block_time(&ctx, 1);
    const std::string report = log.stop();
    EXPECT_EQ(report,
              "D/_Q_tesk_eq_sfx: tesk_eq_process CPU usage: 3 loops take 0 msecs, max "
              "0.010000 msecs\n"
              "D/_Q_tesk_eq_sfx: tesk_eq_process mean: 0.007000 msec & 833 frames for each "
              "loop; sid: 17\n");
    EXPECT_EQ(ctx.stat_frames, 0);
}

// Four blocks make 4800 frames, far from the window's end, so no report clears the figures before
// they are checked.
TEST(TimingReport, EqualLongestDurationsKeepTheMaximum) {
    tesk_eq_context_t ctx = window_context(1200, 240000);
    for (int64_t us : {3000, 7000, 7000, 2000}) record_block_time(&ctx, us);
    EXPECT_EQ(ctx.stat_max_us, 7000);
    EXPECT_EQ(ctx.stat_total_us, 19000);
    EXPECT_EQ(ctx.stat_loops, 4);
}

}  // namespace
