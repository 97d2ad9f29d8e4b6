// The loader and the session on the real library, as the tool and the tests find it.
#include <algorithm>
#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

#include "tesk_host/library.h"
#include "tesk_host/session.h"

namespace {

using tesk::host::Library;

TEST(Library, LoadsTheEffectAndNamesWhatIsWrongWithAnythingElse) {
    const Library effect(TESK_EQ_LIBRARY_PATH);
    ASSERT_TRUE(effect.ok()) << effect.error();
    effect_descriptor_t descriptor{};
    EXPECT_EQ(effect.descriptor(tesk::host::kEffectUuid, descriptor), 0);
    EXPECT_NE(effect.symbol(AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR), nullptr);
    EXPECT_EQ(effect.symbol("no_such_symbol"), nullptr);

    const Library missing("/nonexistent/libnothing.so");
    EXPECT_EQ(missing.problem(), Library::Problem::NotLoaded);
    EXPECT_FALSE(missing.error().empty());

    const Library not_an_effect("libm.so.6");
    EXPECT_EQ(not_an_effect.problem(), Library::Problem::NoRecord);
}

// After DISABLE the session plays blocks until the effect says it is done; the block that says
// so is the input, passed through.
TEST(Session, TheTailEndsWithThePassThroughOfItsLastBlock) {
    const Library library(TESK_EQ_LIBRARY_PATH);
    ASSERT_TRUE(library.ok());
    for (const tesk::host::Format format : tesk::host::kFormats) {
        SCOPED_TRACE(tesk::host::format_name(format));
        const tesk::host::Session session(library.record(), 3);
        tesk::host::Setup setup;
        setup.stream.format = format;
        setup.gains = tesk::host::Gains{4, 3, 1, 0, 0, 0, 0, 1, 2, 3};
        ASSERT_TRUE(session.start(setup).ok());

        constexpr size_t kFrames = 64;
        // Steps of 1/64, which every format holds exactly, also through the effect's float.
        std::vector<double> signal(2 * kFrames);
        for (size_t i = 0; i < signal.size(); ++i) signal[i] = (double((i * 37) % 11) - 5.0) / 64.0;
        tesk::host::SampleBuffer in(format, kFrames), out(format, kFrames);
        in.load(signal);
        for (int block = 0; block < 20; ++block) ASSERT_EQ(session.process(in, out), 0);

        std::vector<int32_t> results;
        bool passed_through = false;
        auto feed = tesk::host::TailFeedOf(
            [&] {
                return tesk::host::TailBlock{in.data(), out.data(), kFrames};
            },
            [&](const tesk::host::TailBlock &, int32_t result) {
                results.push_back(result);
                passed_through =
                    std::equal(static_cast<const uint8_t *>(in.data()),
                               static_cast<const uint8_t *>(in.data()) + in.size_bytes(),
                               static_cast<const uint8_t *>(out.data()));
            });
        const tesk::host::Tail tail = session.disable_with_tail(feed);
        ASSERT_TRUE(tail.finished());
        EXPECT_EQ(results.back(), -ENODATA);
        EXPECT_TRUE(
            std::all_of(results.begin(), results.end() - 1, [](int32_t r) { return r == 0; }));
        EXPECT_TRUE(passed_through);
        // Stopped, it stays stopped.
        EXPECT_EQ(session.process(in, out), -ENODATA);
    }
}

}  // namespace
