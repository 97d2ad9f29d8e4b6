// Library record, descriptor and the entry points that create and release instances, seen from
// the host: through AELI and the exported names of the shared library.
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect/log_lines.h"
#include "support/effect_host.h"

namespace {

using effect_test::line;

using QueryNumberFn = int32_t (*)(uint32_t *);
using QueryEffectFn = int32_t (*)(uint32_t, effect_descriptor_t *);

// The string is the C++-mangled name, whose trailing Pj encodes the uint32_t pointer parameter.
// The cast checks nothing, so a change of signature must be made in the alias and in the string
// together.
QueryNumberFn query_number() {
    return reinterpret_cast<QueryNumberFn>(host::symbol("_Z24EffectQueryNumberEffectsPj"));
}
QueryEffectFn query_effect() {
    return reinterpret_cast<QueryEffectFn>(
        host::symbol("_Z17EffectQueryEffectjP19effect_descriptor_s"));
}

// The descriptor as the 172 bytes a host receives (little-endian), written out from the fields'
// values rather than from the library's own constant.
std::vector<uint8_t> expected_descriptor_bytes() {
    // The integer fields of the uuid stand low byte first, while the six node bytes keep their
    // array order. The same sixteen bytes serve as type and as uuid.
    const std::vector<uint8_t> uuid = {0x20, 0x0b, 0x05, 0x40, 0x99, 0x69, 0xe0, 0x11,
                                       0xd8, 0xb0, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35};
    // Room for the whole descriptor from the start: no field's insertion reallocates (GCC 12 at
    // -O3 misreads the growth from empty as a write past the end, -Wstringop-overflow).
    std::vector<uint8_t> bytes;
    bytes.reserve(sizeof(effect_descriptor_t));
    bytes.insert(bytes.end(), uuid.begin(), uuid.end());  // type
    bytes.insert(bytes.end(), uuid.begin(), uuid.end());  // uuid
    bytes.insert(bytes.end(), {0x00, 0x00, 0x02, 0x00});  // apiVersion 2.0
    bytes.insert(bytes.end(), {0x08, 0x02, 0x04, 0x00});  // flags 0x00040208
    bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0x00});  // cpuLoad 0, memory 1
    // Pads the text with zeros to the fixed field width, so stray bytes after the terminator count
    // as a mismatch. The text must fit in the field, because memcpy takes its length from strlen.
    // With two such fields of 64 bytes the total is 16 + 16 + 4 + 4 + 4 + 64 + 64 = 172.
    auto text_field = [&bytes](const char *text) {
        std::vector<uint8_t> field(EFFECT_STRING_LEN_MAX, 0);
        std::memcpy(field.data(), text, std::strlen(text));
        bytes.insert(bytes.end(), field.begin(), field.end());
    };
    text_field("TESK EQ");
    text_field("Beta 20260624_0.9");
    return bytes;
}

// Views the struct as raw memory, so a comparison covers whole text fields and not just the
// characters up to the terminator.
std::vector<uint8_t> bytes_of(const effect_descriptor_t &d) {
    const auto *p = reinterpret_cast<const uint8_t *>(&d);
    return {p, p + sizeof d};
}

// Fills the struct with a non-zero pattern before a call. After a successful call, a byte the
// library skipped still reads 0xAA, which a zeroed struct would hide where zero is expected; after
// a refusal, the untouched pattern proves that nothing was written.
effect_descriptor_t guarded_descriptor() {
    effect_descriptor_t d;
    std::memset(&d, 0xAA, sizeof d);
    return d;
}

TEST(LibraryRecord, BeginsWithTagAndVersionAndNamesItsEntryPoints) {
    const audio_effect_library_t &record = host::library();
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    // Compares raw memory rather than named fields, so the position and byte order of tag and
    // version are checked along with their values.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
              (std::vector<uint8_t>{0x54, 0x4C, 0x45, 0x41, 0x00, 0x00, 0x03, 0x00}));
    EXPECT_STREQ(record.name, "TESK EQ");
    EXPECT_STREQ(record.implementor, "Beta 20260624_0.9");
    // The record and the exported symbol must give the same address, so a host reaches one
    // implementation by either route. The casts to void * only make the function pointers
    // comparable.
    EXPECT_EQ(reinterpret_cast<void *>(record.create_effect),
              host::symbol("_Z12EffectCreatePK12audio_uuid_siiPPP18effect_interface_s"));
    EXPECT_EQ(reinterpret_cast<void *>(record.release_effect),
              host::symbol("_Z13EffectReleasePP18effect_interface_s"));
    EXPECT_EQ(reinterpret_cast<void *>(record.get_descriptor),
              host::symbol("_Z19EffectGetDescriptorPK12audio_uuid_sP19effect_descriptor_s"));
    EXPECT_EQ(record.create_effect_3_1, nullptr);
}

// All three descriptor operations hand out the same whole descriptor, text fields zero-filled.
TEST(Descriptor, EveryOperationCopiesTheWholeDescriptor) {
    const std::vector<uint8_t> expected = expected_descriptor_bytes();
    // Stops here if the handwritten bytes and the struct differ in size, since each comparison
    // below would then fail on length alone.
    ASSERT_EQ(expected.size(), sizeof(effect_descriptor_t));

    effect_descriptor_t by_uuid = guarded_descriptor();
    EXPECT_EQ(host::library().get_descriptor(&host::kEffectUuid, &by_uuid), 0);
    EXPECT_EQ(bytes_of(by_uuid), expected);

    // Each operation gets its own guarded struct, so a copy left by an earlier call cannot pass
    // for the result of this one.
    effect_descriptor_t by_index = guarded_descriptor();
    EXPECT_EQ(query_effect()(0, &by_index), 0);
    EXPECT_EQ(bytes_of(by_index), expected);

    host::Effect effect;
    effect_descriptor_t by_handle = guarded_descriptor();
    // The handle points to a pointer to the operation table, hence the dereference before the
    // arrow, and the handle is passed again as the instance to act on.
    EXPECT_EQ((*effect.handle())->get_descriptor(effect.handle(), &by_handle), 0);
    EXPECT_EQ(bytes_of(by_handle), expected);

    // The operation table has no reverse stream.
    EXPECT_EQ((*effect.handle())->process_reverse, nullptr);
}

TEST(Descriptor, QueryNumberEffectsStoresOne) {
    // Starts at a value other than the expected one, so a call that returns 0 without storing
    // anything fails the test.
    uint32_t count = 77;
    EXPECT_EQ(query_number()(&count), 0);
    EXPECT_EQ(count, 1u);
}

// Every refusal of the entry points: its result, its log line (or silence), and nothing written
// through the output pointer.
TEST(EntryPoints, RefusalsReturnTheirErrorAndLogOnlyWhereSaid) {
    // The two altered uuids differ from the real one by a single bit, one in the last of the
    // sixteen bytes and one in the first. A comparison that ends early or starts late would accept
    // one of them.
    effect_uuid_t last_node_differs = host::kEffectUuid;
    last_node_differs.node[5] ^= 0x01;
    effect_uuid_t first_byte_differs = host::kEffectUuid;
    first_byte_differs.timeLow ^= 0x01;
    const std::string null_warning = line('W', "EffectGetDescriptor() called with NULL pointer");
    const auto &lib = host::library();
    // Built before the loop starts a capture, so its own creation line cannot land in a case's
    // log. The lambdas hold it by reference, so it has to outlive the table.
    host::Effect effect;
    // A marker that is only compared, not dereferenced. It shows whether a refused create wrote to
    // the caller's handle.
    const effect_handle_t untouched_handle = reinterpret_cast<effect_handle_t>(0x1234);

    struct Case {
        const char *name;
        std::function<int32_t(effect_handle_t *, effect_descriptor_t *)> call;
        int32_t result;
        std::string log;
    };
    // The expected results are negated errno values: -22 is -EINVAL and -2 is -ENOENT. An unknown
    // uuid gives -2 from create but -22 from get_descriptor, and there without the warning that a
    // null pointer brings.
    const std::vector<Case> cases = {
        {"create, null uuid",
         [&](effect_handle_t *h, effect_descriptor_t *) {
             return lib.create_effect(nullptr, 1, 0, h);
         },
         -22, ""},
        {"create, null handle pointer",
         [&](effect_handle_t *, effect_descriptor_t *) {
             return lib.create_effect(&host::kEffectUuid, 1, 0, nullptr);
         },
         -22, ""},
        {"create, last node byte differs",
         [&](effect_handle_t *h, effect_descriptor_t *) {
             return lib.create_effect(&last_node_differs, 1, 0, h);
         },
         -2, ""},
        {"create, first byte differs",
         [&](effect_handle_t *h, effect_descriptor_t *) {
             return lib.create_effect(&first_byte_differs, 1, 0, h);
         },
         -2, ""},
        {"release, null handle",
         [&](effect_handle_t *, effect_descriptor_t *) { return lib.release_effect(nullptr); }, -22,
         ""},
        {"get descriptor, null uuid",
         [&](effect_handle_t *, effect_descriptor_t *d) { return lib.get_descriptor(nullptr, d); },
         -22, null_warning},
        {"get descriptor, null descriptor",
         [&](effect_handle_t *, effect_descriptor_t *) {
             return lib.get_descriptor(&host::kEffectUuid, nullptr);
         },
         -22, null_warning},
        {"get descriptor, foreign uuid",
         [&](effect_handle_t *, effect_descriptor_t *d) {
             return lib.get_descriptor(&last_node_differs, d);
         },
         -22, ""},
        {"query effect, index 1",
         [&](effect_handle_t *, effect_descriptor_t *d) { return query_effect()(1, d); }, -22, ""},
        {"query effect, index 1 and null descriptor",
         [&](effect_handle_t *, effect_descriptor_t *) { return query_effect()(1, nullptr); }, -22,
         ""},
        {"query effect, index 0 and null descriptor",
         [&](effect_handle_t *, effect_descriptor_t *) { return query_effect()(0, nullptr); }, -22,
         ""},
        {"query number, null",
         [&](effect_handle_t *, effect_descriptor_t *) { return query_number()(nullptr); }, -22,
         ""},
        {"instance get_descriptor, null descriptor",
         [&](effect_handle_t *, effect_descriptor_t *) {
             // Goes through the instance's operation table, which unlike the library's
             // get_descriptor refuses a null descriptor silently.
             return (*effect.handle())->get_descriptor(effect.handle(), nullptr);
         },
         -22, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Handle and descriptor are set afresh for each case, so a write by one call cannot carry
        // over into the next check.
        effect_handle_t handle = untouched_handle;
        effect_descriptor_t descriptor = guarded_descriptor();
        host::LogCapture log;
        EXPECT_EQ(c.call(&handle, &descriptor), c.result);
        // An exact match: an empty expected string demands silence, and an extra line fails as
        // surely as a wrong one.
        EXPECT_EQ(log.stop(), c.log);
        EXPECT_EQ(handle, untouched_handle);
        EXPECT_EQ(bytes_of(descriptor), bytes_of(guarded_descriptor()));
    }
}

TEST(EntryPoints, CreateLeavesTheDefaultsAndLogsTheVersion) {
    const auto &lib = host::library();
    effect_handle_t handle = nullptr;
    host::LogCapture log;
    // The session and io ids differ, so swapping them would show in the log line and in session_id
    // below.
    ASSERT_EQ(lib.create_effect(&host::kEffectUuid, 4711, 99, &handle), 0);
    const std::string created = log.stop();
    ASSERT_NE(handle, nullptr);
    // The address is known only after creation, so the expected line is built from the returned
    // handle.
    EXPECT_EQ(created, line('D', "EffectCreate: sid 4711, %p; Beta 20260624_0.9",
                            static_cast<void *>(handle)));

    // The cast relies on the interface pointer being the context's first member; the check that
    // itfe equals *handle confirms it.
    const auto *ctx = reinterpret_cast<const tesk_eq_context_t *>(handle);
    EXPECT_NE(ctx->itfe, nullptr);
    EXPECT_EQ(ctx->itfe, *handle);
    effect_config_t zero_config;
    // memset also clears any padding, which memcmp compares too.
    std::memset(&zero_config, 0, sizeof zero_config);
    EXPECT_EQ(std::memcmp(&ctx->config, &zero_config, sizeof zero_config), 0);
    EXPECT_EQ(ctx->state, 1);
    EXPECT_EQ(ctx->processing, 0);
    EXPECT_EQ(ctx->enabled, 0);
    EXPECT_EQ(ctx->configured, 0);
    EXPECT_EQ(ctx->device, 0u);
    EXPECT_EQ(ctx->audio_mode, AUDIO_MODE_NORMAL);
    EXPECT_EQ(ctx->session_id, 4711);
    EXPECT_EQ(ctx->dump_pcm, 0);
    EXPECT_EQ(ctx->mute_state, 0);
    EXPECT_EQ(ctx->last_mute_state, 0);
    EXPECT_EQ(ctx->silent_frames, 0);
    EXPECT_EQ(ctx->silence_limit, 5000);
    EXPECT_EQ(ctx->vol_state, 3);
    EXPECT_EQ(ctx->muted_blocks, 0);
    // These working values hold although the stored config is still all zero. At 48000 Hz, 1200
    // frames are 25 ms and the 240000 frames of the statistics window are 5 s.
    EXPECT_EQ(ctx->sample_rate, 48000u);
    EXPECT_EQ(ctx->frame_count, 1200u);
    EXPECT_EQ(ctx->format, AUDIO_FORMAT_PCM_FLOAT);
    EXPECT_EQ(ctx->work_buffer, nullptr);
    EXPECT_EQ(ctx->eq_wrapper, nullptr);
    for (int band = 0; band < 10; ++band) {
        EXPECT_EQ(ctx->gains[band], 0.0f) << "band " << band;
        EXPECT_EQ(ctx->user_gains[band], 0.0f) << "band " << band;
    }
    EXPECT_EQ(ctx->stat_loops, 0);
    EXPECT_EQ(ctx->stat_frames, 0);
    EXPECT_EQ(ctx->stat_window_frames, 240000);
    EXPECT_EQ(ctx->stat_total_us, 0);
    EXPECT_EQ(ctx->stat_max_us, 0);

    // Never configured, never processed: release frees the context and says so.
    host::LogCapture release_log;
    EXPECT_EQ(lib.release_effect(handle), 0);
    // After the release the handle serves only as an address to print; the context behind it is
    // gone.
    EXPECT_EQ(release_log.stop(), line('D', "EffectRelease %p", static_cast<void *>(handle)));
}

TEST(EntryPoints, TwoInstancesAreIndependent) {
    // Held by pointer so that the first instance can be released midway while the second lives on.
    auto first = std::make_unique<host::Effect>(5);
    host::Effect second(9);
    ASSERT_NE(first->handle(), second.handle());
    EXPECT_EQ(first->context()->session_id, 5);
    EXPECT_EQ(second.context()->session_id, 9);

    ASSERT_EQ(first->set_config(host::stream_config(44100)), 0);
    ASSERT_EQ(first->enable(), 0);
    ASSERT_EQ(first->set_gains({3, 3, 3, 3, 3, 3, 3, 3, 3, 3}), 0);
    ASSERT_EQ(first->set_device(AUDIO_DEVICE_OUT_SPEAKER), 0);

    // The first instance is now configured, enabled and given gains and a device; the second must
    // still show its creation defaults, which state shared between them would break.
    EXPECT_EQ(second.context()->state, 1);
    EXPECT_EQ(second.context()->configured, 0);
    EXPECT_EQ(second.context()->sample_rate, 48000u);
    EXPECT_EQ(second.context()->eq_wrapper, nullptr);
    EXPECT_EQ(second.context()->device, 0u);
    EXPECT_EQ(second.context()->user_gains[0], 0.0f);
    EXPECT_EQ(second.status(), "Not working!! sid: 9  dev: 0x0");

    // Released before the second is configured and run, so the second has to work without anything
    // the first owned.
    first.reset();

    ASSERT_EQ(second.set_config(host::stream_config(48000)), 0);
    // The command's return value and the status in its reply are separate, so a refused
    // configuration could show in either.
    EXPECT_EQ(second.last_reply(), 0);
    ASSERT_EQ(second.enable(), 0);
    auto in = host::sine(480, 1000, 48000, 0.1f);
    std::vector<float> out(in.size());
    EXPECT_EQ(second.process(in, out), 0);
    EXPECT_EQ(out, in);  // no gains set: the wrapper passes audio through
    // Once configured and enabled, the status changes from the "Not working!!" form to the full
    // one, and the device is still 0x0 although the first instance was set to the speaker.
    EXPECT_EQ(second.status(),
              "sid: 9  en: 1  dev: 0x0  state: 1  mute: 0  ver: Beta 20260624_0.9");
}

}  // namespace
