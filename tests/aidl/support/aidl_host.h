// The AIDL effect library seen as the platform sees it: loaded with dlopen and reached through
// its three entry points as the effect factory does, opened, and fed through its three fast
// message queues as the framework's effect HAL client does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <aidl/android/hardware/audio/effect/IEffect.h>
#include <effect-impl/EffectTypes.h>
#include <fmq/AidlMessageQueue.h>
#include <fmq/EventFlag.h>
#include <gtest/gtest.h>

#include "tesk_host/params.h"

namespace aidl_host {

using ::aidl::android::hardware::audio::effect::CommandId;
using ::aidl::android::hardware::audio::effect::Descriptor;
using ::aidl::android::hardware::audio::effect::IEffect;
using ::aidl::android::hardware::audio::effect::Parameter;
using ::aidl::android::hardware::audio::effect::State;
using ::aidl::android::media::audio::common::AudioDeviceDescription;
using ::aidl::android::media::audio::common::AudioDeviceType;
using ::aidl::android::media::audio::common::AudioUuid;

using ::tesk::host::Gains;
using ::tesk::host::gains_block;
using ::tesk::host::kParamGetStatus;
using ::tesk::host::kParamSetGains;
using ::tesk::host::kParamToPause;
using ::tesk::host::param_block;
using ::tesk::host::param_request;

// The effect's implementation UUID, as a device's configuration names it.
AudioUuid effect_uuid();

// libtesk_eq_aidl.so, opened once per process.
class Factory {
public:
    static Factory &instance();
    binder_exception_t query(const AudioUuid *uuid, Descriptor *descriptor) const;
    // As the factory creates: null refused, then the binder's scheduling set and kept.
    binder_exception_t create(const AudioUuid *uuid, std::shared_ptr<IEffect> *effect);
    binder_exception_t destroy(const std::shared_ptr<IEffect> &effect);
    const effect_dl_interface_s &entry_points() const { return entry_points_; }

private:
    Factory();
    effect_dl_interface_s entry_points_{nullptr, nullptr, nullptr};
    std::vector<ndk::SpAIBinder> binders_;
};

// The common parameters of a stream: 32-bit float at `rate`, `frames` per block.
Parameter::Common common(int rate = 48000, int frames = 256, bool stereo = true);

AudioDeviceDescription device(AudioDeviceType type, const char *connection = "");

// The vendor extension carrying an effect_param_t block, as the framework sends it.
Parameter vendor_set(std::span<const uint8_t> block);
Parameter::Id vendor_get(std::span<const uint8_t> request);
// The block a vendor-extension parameter returns; empty when there is none.
std::optional<std::vector<uint8_t>> block_of(const Parameter &parameter);

// The client end of an opened effect's queues.
class Queues {
public:
    using StatusMQ =
        ::android::AidlMessageQueue<IEffect::Status,
                                    ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;
    using DataMQ =
        ::android::AidlMessageQueue<float,
                                    ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

    ~Queues();
    ::testing::AssertionResult attach(const IEffect::OpenEffectReturn &ret);
    ::testing::AssertionResult update(const IEffect::OpenEffectReturn &ret);
    bool reopen_pending();
    // One round of the framework's process: write the block, wake the effect, wait for its
    // status, read what it produced.
    ::testing::AssertionResult process(const std::vector<float> &in, std::vector<float> *out,
                                       IEffect::Status *status = nullptr);
    size_t input_capacity() const { return input_->getQuantumCount(); }

private:
    std::unique_ptr<StatusMQ> status_;
    std::unique_ptr<DataMQ> input_, output_;
    ::android::hardware::EventFlag *event_flag_ = nullptr;
};

// One effect created by the factory, closed and destroyed at the end of its scope.
class Effect {
public:
    Effect();
    ~Effect();
    IEffect &operator*() const { return *effect_; }
    IEffect *operator->() const { return effect_.get(); }
    const std::shared_ptr<IEffect> &get() const { return effect_; }
    State state() const;

    ::testing::AssertionResult open(const Parameter::Common &common = aidl_host::common());
    ::testing::AssertionResult process(const std::vector<float> &in, std::vector<float> *out,
                                       IEffect::Status *status = nullptr) {
        return queues_.process(in, out, status);
    }
    Queues &queues() { return queues_; }
    // The engine's status text, through the vendor extension.
    std::string status_text();

private:
    std::shared_ptr<IEffect> effect_;
    Queues queues_;
};

}  // namespace aidl_host
