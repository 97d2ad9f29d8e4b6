#define LOG_TAG "AHAL_TeskEq"
#include "context.h"

#include <algorithm>
#include <cerrno>

#include <android-base/logging.h>

#include "convert.h"

namespace tesk_eq_aidl {

using ::aidl::android::hardware::audio::effect::Parameter;

namespace {

bool has_frames(const Parameter::Common &common) {
    return common.input.frameCount > 0 && common.output.frameCount > 0;
}

// The reply size a legacy host declares for a GET_PARAM request: the header, the parameter
// padded to whole words, and the value size it asks for; never more than a parameter may be.
uint32_t declared_reply_size(const std::vector<uint8_t> &request) {
    effect_param_t header;
    std::memcpy(&header, request.data(), sizeof header);
    const uint64_t padded = (uint64_t{header.psize} + 3) / 4 * 4;
    const uint64_t size = sizeof(effect_param_t) + padded + header.vsize;
    return static_cast<uint32_t>(std::min<uint64_t>(size, EFFECT_PARAM_SIZE_MAX));
}

}  // namespace

std::unique_ptr<Engine> make_engine(const Parameter::Common &common) {
    const std::optional<effect_config_t> config = to_legacy_config(common);
    if (!config || !has_frames(common)) return nullptr;
    std::unique_ptr<Engine> engine = Engine::create(common.session, common.ioHandle);
    if (!engine || engine->set_config(*config) != 0) return nullptr;
    return engine;
}

Context::Context(const Parameter::Common &common, std::unique_ptr<Engine> engine)
    : EffectContext(1 /* status queue depth */, common),
      engine_(std::move(engine)),
      config_(*to_legacy_config(common)) {
    size_drain(common);
}

// The fade-out after a disable is short; a second of blocks bounds it whatever the block size.
void Context::size_drain(const Parameter::Common &common) {
    const size_t frames = static_cast<size_t>(common.input.frameCount);
    silence_.assign(frames * 2, 0.0f);
    discard_.assign(frames * 2, 0.0f);
    const uint64_t rate = static_cast<uint64_t>(std::max(common.input.base.sampleRate, 1));
    drain_blocks_ = static_cast<uint32_t>((rate + frames - 1) / frames);
}

// A configuration the engine refuses leaves it unconfigured: the one it had is sent again, so
// that the effect goes on as before the refused call.
RetCode Context::setCommon(const Parameter::Common &common) {
    const std::optional<effect_config_t> config = to_legacy_config(common);
    if (!config || !has_frames(common) || engine_->set_config(*config) != 0) {
        engine_->set_config(config_);
        return RetCode::ERROR_ILLEGAL_PARAMETER;
    }
    if (const RetCode ret = EffectContext::setCommon(common); ret != RetCode::SUCCESS) {
        engine_->set_config(config_);
        return ret;
    }
    config_ = *config;
    size_drain(common);
    return RetCode::SUCCESS;
}

RetCode Context::setOutputDevice(const std::vector<AudioDeviceDescription> &devices) {
    engine_->set_device(to_legacy_devices(devices));
    return EffectContext::setOutputDevice(devices);
}

RetCode Context::setAudioMode(const AudioMode &mode) {
    engine_->set_audio_mode(to_legacy_mode(mode));
    return EffectContext::setAudioMode(mode);
}

RetCode Context::start() {
    return engine_->enable() == 0 ? RetCode::SUCCESS : RetCode::ERROR_ILLEGAL_PARAMETER;
}

// With interface V2 nothing is processed once the effect has left PROCESSING, so the engine's
// fade-out cannot reach the stream. It still runs to its end here, on silence, so that the
// engine is where a legacy host leaves it (disabled, finished); and the restart a legacy host
// sends next is sent here too, since a RESET to the now idle effect never reaches it: the next
// START begins from rest, with no delayed or ringing audio from before the stop.
void Context::stop() {
    engine_->disable();
    const size_t frames = silence_.size() / 2;
    for (uint32_t block = 0; block < drain_blocks_; ++block) {
        if (engine_->process(silence_.data(), discard_.data(), frames) != 0) break;
    }
    engine_->reset();
}

int32_t Context::set_param(std::vector<uint8_t> block) {
    return engine_->set_param(block);
}

std::optional<std::vector<uint8_t>> Context::get_param(std::vector<uint8_t> request) {
    if (request.size() < sizeof(effect_param_t)) return std::nullopt;
    std::vector<uint8_t> reply;
    if (engine_->get_param(request, declared_reply_size(request), &reply) != 0) return std::nullopt;
    return reply;
}

IEffect::Status Context::process(float *in, float *out, int samples) {
    const size_t frames = static_cast<size_t>(std::max(samples, 0)) / 2;
    if (frames == 0) return {STATUS_OK, samples, 0};
    const int32_t result = engine_->process(in, out, frames);
    // -ENODATA only says that the engine is disabled; the block it leaves is the stream.
    if (result != 0 && result != -ENODATA) {
        LOG(ERROR) << __func__ << " engine refused a block of " << frames << " frames: " << result;
        return {result, samples, 0};
    }
    return {STATUS_OK, samples, static_cast<int32_t>(frames * 2)};
}

}  // namespace tesk_eq_aidl
