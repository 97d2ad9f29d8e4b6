// The library record, the descriptor and the entry points that create and release effect
// instances. The operation table each instance carries names both sides of the effect, the
// command channel (effect/) and process (frame/), so it lives here, above both.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <log/log.h>

#include "effect/gate.h"
#include "effect/identity.h"
#include "effect/interface.h"
#include "eq/eq_wrapper.h"

// Used as both type and uuid of the descriptor, and the one identity that EffectCreate and
// EffectGetDescriptor accept.
constexpr effect_uuid_t kTeskEqUuid = {
    0x40050b20, 0x6999, 0x11e0, 0xb0d8, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35}};

namespace {

// A descriptor text field: the text, then zeros to the end of the field.
constexpr void set_text(char (&field)[EFFECT_STRING_LEN_MAX], std::string_view text) {
    // Writes the text alone; the zeros behind it come from the field's empty initialiser, so the
    // field must start out cleared.
    for (size_t i = 0; i < text.size(); ++i) field[i] = text[i];
}

constexpr effect_descriptor_t make_descriptor() {
    // Strictly less, so that at least one zero is left to end the string.
    static_assert(std::string_view(kEffectName).size() < EFFECT_STRING_LEN_MAX);
    static_assert(std::string_view(kEffectVersion).size() < EFFECT_STRING_LEN_MAX);
    effect_descriptor_t descriptor{
        .type = kTeskEqUuid,
        .uuid = kTeskEqUuid,
        .apiVersion = EFFECT_CONTROL_API_VERSION,
        .flags = EFFECT_FLAG_TYPE_INSERT | EFFECT_FLAG_INSERT_FIRST | EFFECT_FLAG_DEVICE_IND |
                 EFFECT_FLAG_AUDIO_MODE_IND,
        .cpuLoad = 0,
        .memoryUsage = 1,
        .name = {},
        .implementor = {},
    };
    set_text(descriptor.name, kEffectName);
    set_text(descriptor.implementor, kEffectVersion);
    return descriptor;
}

}  // namespace

// constinit makes the build fail if the descriptor can't be computed at compile time, so it is
// complete before any start-up code runs.
constinit const effect_descriptor_t kTeskEqDescriptor = make_descriptor();

namespace {

// One table shared by all instances; the effect takes no reverse stream, hence the null
// process_reverse.
const struct effect_interface_s kOperations = {
    .process = process,
    .command = command,
    .get_descriptor = get_descriptor,
    .process_reverse = nullptr,
};

bool is_our_uuid(const effect_uuid_t *uuid) {
    // The struct is 16 bytes with no padding, so comparing bytes is the same as comparing fields.
    return std::memcmp(uuid, &kTeskEqUuid, sizeof(effect_uuid_t)) == 0;
}

int32_t copy_descriptor(effect_descriptor_t *pDescriptor) {
    if (pDescriptor == nullptr) return -EINVAL;
    *pDescriptor = kTeskEqDescriptor;
    return 0;
}

}  // namespace

// Arguments are checked before anything is allocated, and *pHandle is written only on success.
int32_t EffectCreate(const effect_uuid_t *uuid, int32_t sessionId, int32_t /*ioId*/,
                     effect_handle_t *pHandle) {
    if (uuid == nullptr || pHandle == nullptr) return -EINVAL;
    if (!is_our_uuid(uuid)) return -ENOENT;

    // Zeroed memory leaves work_buffer null, which makes the first processed block allocate it
    // even if its size equals the frame_count set below. It also leaves processing at 0.
    auto *ctx = static_cast<tesk_eq_context_t *>(std::calloc(1, sizeof(tesk_eq_context_t)));
    if (ctx == nullptr) return -ENOMEM;

    ctx->sample_rate = 48000;
    ctx->frame_count = 1200;
    // The handle is the context's own address, and the host calls through it as a pointer to a
    // table pointer, so itfe has to sit at offset 0.
    ctx->itfe = &kOperations;
    ctx->format = AUDIO_FORMAT_PCM_FLOAT;
    ctx->session_id = sessionId;
    ctx->state = TESK_EQ_STATE_INITIALIZED;
    ctx->silence_limit = 5000;
    ctx->vol_state = TESK_EQ_VOL_NORMAL;
    // Five seconds at the initial rate: 240000 frames, or 200 blocks of 1200.
    ctx->stat_window_frames = 5 * 48000;
    // The gate starts closed and at rest, fully dry. gate_fade_frames takes the context, so the
    // fields above are set first.
    ctx->gate_pos = gate_fade_frames(ctx);

    *pHandle = reinterpret_cast<effect_handle_t>(ctx);
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag, "%s: sid %d, %p; %s", "EffectCreate",
                        sessionId, static_cast<void *>(ctx), kEffectVersion);
    return 0;
}

// The buffer and the equaliser are reached through the context, so they go before it. The handle
// is dead afterwards and must not be passed in again.
int32_t EffectRelease(effect_handle_t handle) {
    tesk_eq_context_t *ctx = as_context(handle);
    if (ctx == nullptr) return -EINVAL;
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag, "%s %p", "EffectRelease",
                        static_cast<void *>(ctx));
    ctx->processing = 0;
    ctx->enabled = 0;
    ctx->state = TESK_EQ_STATE_RELEASED;
    std::free(ctx->work_buffer);
    ctx->work_buffer = nullptr;
    eq_wrapper_deinit(ctx->eq_wrapper);
    std::free(ctx);
    return 0;
}

int32_t EffectGetDescriptor(const effect_uuid_t *uuid, effect_descriptor_t *pDescriptor) {
    if (uuid == nullptr || pDescriptor == nullptr) {
        __android_log_print(ANDROID_LOG_WARN, kEffectLogTag,
                            "EffectGetDescriptor() called with NULL pointer");
        return -EINVAL;
    }
    // An unknown uuid gives -EINVAL here, where EffectCreate answers -ENOENT.
    if (!is_our_uuid(uuid)) return -EINVAL;
    return copy_descriptor(pDescriptor);
}

int32_t EffectQueryNumberEffects(uint32_t *pNumEffects) {
    if (pNumEffects == nullptr) return -EINVAL;
    *pNumEffects = 1;
    return 0;
}

// The valid indices follow the count from EffectQueryNumberEffects: one effect, so index 0 alone.
int32_t EffectQueryEffect(uint32_t index, effect_descriptor_t *pDescriptor) {
    if (index != 0) return -EINVAL;
    return copy_descriptor(pDescriptor);
}

int32_t get_descriptor(effect_handle_t /*self*/, effect_descriptor_t *pDescriptor) {
    return copy_descriptor(pDescriptor);
}

// The host looks this record up by symbol name, so it needs the unmangled name and the export
// mark. Declared as version 3.0, it is used through create_effect, and the 3.1 entry stays null.
extern "C" TESK_EQ_EXPORT const audio_effect_library_t AUDIO_EFFECT_LIBRARY_INFO_SYM = {
    .tag = AUDIO_EFFECT_LIBRARY_TAG,
    .version = EFFECT_LIBRARY_API_VERSION_3_0,
    .name = kEffectName,
    .implementor = kEffectVersion,
    .create_effect = EffectCreate,
    .release_effect = EffectRelease,
    .get_descriptor = EffectGetDescriptor,
    .create_effect_3_1 = nullptr,
};
