// The effect as an IEffect of the AIDL effect HAL, on the platform's EffectImpl: the state
// machine, the worker thread and the data queues are the platform's; every parameter, command
// and block goes to the engine through the context.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <effect-impl/EffectImpl.h>

#include "context.h"

namespace tesk_eq_aidl {

using ::aidl::android::hardware::audio::effect::CommandId;
using ::aidl::android::hardware::audio::effect::EffectImpl;
using ::aidl::android::hardware::audio::effect::State;

// The engine's descriptor in AIDL's terms.
const Descriptor &aidl_descriptor();

class Effect final : public EffectImpl {
public:
    Effect() = default;
    // The factory destroys closed effects only; one still open is stopped and closed first.
    ~Effect() override {
        State state = State::INIT;
        getState(&state);
        if (state != State::INIT) cleanUp();
    }

    ndk::ScopedAStatus open(const Parameter::Common &common,
                            const std::optional<Parameter::Specific> &specific,
                            OpenEffectReturn *ret) override;
    ndk::ScopedAStatus getParameter(const Parameter::Id &id, Parameter *param) override;
    ndk::ScopedAStatus getDescriptor(Descriptor *desc) override;
    ndk::ScopedAStatus setParameterSpecific(const Parameter::Specific &specific)
        REQUIRES(mImplMutex) override;
    ndk::ScopedAStatus getParameterSpecific(const Parameter::Id &id, Parameter::Specific *specific)
        REQUIRES(mImplMutex) override;

    std::string getEffectName() override { return aidl_descriptor().common.name; }
    std::shared_ptr<EffectContext> createContext(const Parameter::Common &common)
        REQUIRES(mImplMutex) override;
    RetCode releaseContext() REQUIRES(mImplMutex) override;

    IEffect::Status effectProcessImpl(float *in, float *out, int samples) override;

protected:
    ndk::ScopedAStatus commandImpl(CommandId id) REQUIRES(mImplMutex) override;

private:
    // Made and configured by open before the platform creates the context around it.
    std::unique_ptr<Engine> mOpening GUARDED_BY(mImplMutex);
    std::shared_ptr<Context> mContext GUARDED_BY(mImplMutex);
};

}  // namespace tesk_eq_aidl
