// The context of one opened AIDL effect: the data queues and common parameters the platform's
// EffectContext keeps, and the one engine instance behind them, which every call reaches as
// the legacy command or process a legacy host would send for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <effect-impl/EffectContext.h>

#include "convert.h"
#include "engine.h"

namespace tesk_eq_aidl {

using ::aidl::android::hardware::audio::effect::EffectContext;
using ::aidl::android::hardware::audio::effect::IEffect;
using ::aidl::android::hardware::audio::effect::RetCode;

// The engine for `common`, created and configured; null when the configuration is refused (by
// the engine, or because no data queue can carry it).
std::unique_ptr<Engine> make_engine(const Parameter::Common &common);

class Context final : public EffectContext {
public:
    Context(const Parameter::Common &common, std::unique_ptr<Engine> engine);

    RetCode setCommon(const Parameter::Common &common) override;
    RetCode setOutputDevice(const std::vector<AudioDeviceDescription> &devices) override;
    RetCode setAudioMode(const AudioMode &mode) override;

    RetCode start();
    // Disables the engine, runs its fade-out to the end on silence, and restarts it from rest.
    void stop();

    // The whole effect_param_t blocks of the vendor extension. Set: 0 or the engine's refusal.
    int32_t set_param(std::vector<uint8_t> block);
    // Get: the reply block, empty when the request is refused.
    std::optional<std::vector<uint8_t>> get_param(std::vector<uint8_t> request);

    IEffect::Status process(float *in, float *out, int samples);

private:
    void size_drain(const Parameter::Common &common);

    std::unique_ptr<Engine> engine_;
    effect_config_t config_;
    // One block of silence and a block to discard, for the fade-out no one hears.
    std::vector<float> silence_;
    std::vector<float> discard_;
    size_t drain_frames_ = 0;
};

}  // namespace tesk_eq_aidl
