#define LOG_TAG "AHAL_TeskEq"
#include "context.h"

#include <algorithm>
#include <cerrno>

#include <android-base/logging.h>

#include "convert.h"
#include "tesk_host/params.h"

namespace tesk_eq_aidl {

using ::aidl::android::hardware::audio::effect::Parameter;

namespace {

bool has_frames(const Parameter::Common &common) {
    return common.input.frameCount > 0 && common.output.frameCount > 0;
}

}  // namespace

std::unique_ptr<Engine> make_engine(const Parameter::Common &common) {
    const std::optional<effect_config_t> config = to_legacy_config(common);
    if (!config || !has_frames(common)) return nullptr;
    std::unique_ptr<Engine> engine = create_engine(common.session, common.ioHandle);
    if (!engine || !engine->configure(*config).ok()) return nullptr;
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
    drain_frames_ = static_cast<size_t>(std::max(common.input.base.sampleRate, 1));
}

// A configuration the engine refuses leaves it unconfigured: the one it had is sent again, so
// that the effect goes on as before the refused call.
RetCode Context::setCommon(const Parameter::Common &common) {
    const std::optional<effect_config_t> config = to_legacy_config(common);
    if (!config || !has_frames(common) || !engine_->configure(*config).ok()) {
        engine_->configure(config_);
        return RetCode::ERROR_ILLEGAL_PARAMETER;
    }
    if (const RetCode ret = EffectContext::setCommon(common); ret != RetCode::SUCCESS) {
        engine_->configure(config_);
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
    return engine_->enable().ok() ? RetCode::SUCCESS : RetCode::ERROR_ILLEGAL_PARAMETER;
}

// With interface V2 nothing is processed once the effect has left PROCESSING, so the engine's
// fade-out cannot reach the stream. It still runs to its end here, on silence, so that the
// engine is where a legacy host leaves it (disabled, finished); and the restart a legacy host
// sends next is sent here too, since a RESET to the now idle effect never reaches it: the next
// START begins from rest, with no delayed or ringing audio from before the stop.
void Context::stop() {
    const tesk::host::TailBlock silence{silence_.data(), discard_.data(), silence_.size() / 2};
    tesk::host::TailFeedOf feed([&] { return silence; },
                                [](const tesk::host::TailBlock &, int32_t) {});
    engine_->disable_with_tail(feed, drain_frames_);
    engine_->reset();
}

int32_t Context::set_param(std::vector<uint8_t> block) {
    return engine_->set_param_block(block).error();
}

std::optional<std::vector<uint8_t>> Context::get_param(std::vector<uint8_t> request) {
    const std::optional<uint32_t> reply_size = tesk::host::param_reply_size(request);
    if (!reply_size) return std::nullopt;
    tesk::host::ParamReply reply = engine_->get_param_block(request, *reply_size);
    if (reply.result != 0) return std::nullopt;
    return std::move(reply.block);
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
