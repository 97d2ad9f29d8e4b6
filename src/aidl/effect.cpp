#define LOG_TAG "AHAL_TeskEq"
#include "effect.h"

#include <aidl/android/hardware/audio/effect/DefaultExtension.h>
#include <aidl/android/hardware/audio/effect/VendorExtension.h>
#include <android-base/logging.h>

#include "convert.h"

using ::aidl::android::hardware::audio::effect::DefaultExtension;
using ::aidl::android::hardware::audio::effect::Descriptor;
using ::aidl::android::hardware::audio::effect::IEffect;
using ::aidl::android::hardware::audio::effect::VendorExtension;
using ::aidl::android::media::audio::common::AudioUuid;

namespace tesk_eq_aidl {

const Descriptor &aidl_descriptor() {
    static const Descriptor aidl = to_aidl(engine_descriptor());
    return aidl;
}

namespace {

// The effect_param_t block a vendor extension carries.
std::optional<std::vector<uint8_t>> block_of(const VendorExtension &extension) {
    std::optional<DefaultExtension> carried;
    if (extension.extension.getParcelable(&carried) != STATUS_OK || !carried) return std::nullopt;
    return std::move(carried->bytes);
}

}  // namespace

// The platform's open reports a context it could not create as a null pointer, and its context
// aborts on a configuration it cannot take: the engine is made and configured first, and what
// it refuses is an illegal argument, with the effect still closed.
ndk::ScopedAStatus Effect::open(const Parameter::Common &common,
                                const std::optional<Parameter::Specific> &specific,
                                OpenEffectReturn *ret) {
    {
        std::lock_guard lock(mImplMutex);
        if (mState == State::INIT) {
            mOpening = make_engine(common);
            RETURN_IF(!mOpening, EX_ILLEGAL_ARGUMENT, "configurationRefused");
        }
    }
    ndk::ScopedAStatus status = EffectImpl::open(common, specific, ret);
    std::lock_guard lock(mImplMutex);
    mOpening.reset();
    return status;
}

ndk::ScopedAStatus Effect::getDescriptor(Descriptor *desc) {
    RETURN_IF(!desc, EX_ILLEGAL_ARGUMENT, "nullDescriptor");
    *desc = aidl_descriptor();
    return ndk::ScopedAStatus::ok();
}

std::shared_ptr<EffectContext> Effect::createContext(const Parameter::Common &common) {
    if (!mOpening) return nullptr;
    mContext = std::make_shared<Context>(common, std::move(mOpening));
    return mContext;
}

RetCode Effect::releaseContext() {
    mContext.reset();
    return RetCode::SUCCESS;
}

ndk::ScopedAStatus Effect::commandImpl(CommandId id) {
    RETURN_IF(!mContext, EX_NULL_POINTER, "nullContext");
    switch (id) {
        case CommandId::START:
            RETURN_IF(mContext->start() != RetCode::SUCCESS, EX_ILLEGAL_STATE, "enableRefused");
            return ndk::ScopedAStatus::ok();
        case CommandId::STOP: mContext->stop(); return ndk::ScopedAStatus::ok();
        case CommandId::RESET: mContext->stop(); return EffectImpl::commandImpl(id);
        default:
            return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT,
                                                                    "commandIdNotSupported");
    }
}

// The framework sends the parameters of an effect type it does not know as the whole
// effect_param_t in a DefaultExtension; anything else is not this effect's.
ndk::ScopedAStatus Effect::setParameterSpecific(const Parameter::Specific &specific) {
    RETURN_IF(specific.getTag() != Parameter::Specific::vendorEffect, EX_ILLEGAL_ARGUMENT,
              "EffectNotSupported");
    RETURN_IF(!mContext, EX_NULL_POINTER, "nullContext");
    std::optional<std::vector<uint8_t>> block =
        block_of(specific.get<Parameter::Specific::vendorEffect>());
    RETURN_IF(!block, EX_ILLEGAL_ARGUMENT, "noDefaultExtension");
    RETURN_IF(mContext->set_param(std::move(*block)) != 0, EX_ILLEGAL_ARGUMENT, "setParamRefused");
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus Effect::getParameterSpecific(const Parameter::Id &id,
                                                Parameter::Specific *specific) {
    RETURN_IF(!specific, EX_NULL_POINTER, "nullSpecific");
    RETURN_IF(id.getTag() != Parameter::Id::vendorEffectTag, EX_ILLEGAL_ARGUMENT, "wrongIdTag");
    RETURN_IF(!mContext, EX_NULL_POINTER, "nullContext");
    std::optional<std::vector<uint8_t>> request =
        block_of(id.get<Parameter::Id::vendorEffectTag>());
    RETURN_IF(!request, EX_ILLEGAL_ARGUMENT, "noDefaultExtension");
    std::optional<std::vector<uint8_t>> reply = mContext->get_param(std::move(*request));
    RETURN_IF(!reply, EX_ILLEGAL_ARGUMENT, "getParamRefused");

    VendorExtension extension;
    DefaultExtension carried;
    carried.bytes = std::move(*reply);
    RETURN_IF(extension.extension.setParcelable(carried) != STATUS_OK, EX_ILLEGAL_STATE,
              "extensionNotSet");
    specific->set<Parameter::Specific::vendorEffect>(std::move(extension));
    return ndk::ScopedAStatus::ok();
}

// The platform's getParameter copies the specific parameter into the reply, and a vendor
// extension's holder copies by appending parcels: the reply is moved into place instead.
ndk::ScopedAStatus Effect::getParameter(const Parameter::Id &id, Parameter *param) {
    if (id.getTag() != Parameter::Id::vendorEffectTag) return EffectImpl::getParameter(id, param);
    RETURN_IF(!param, EX_NULL_POINTER, "nullParam");
    std::lock_guard lock(mImplMutex);
    Parameter::Specific specific;
    RETURN_IF_ASTATUS_NOT_OK(getParameterSpecific(id, &specific), "SpecParamNotSupported");
    param->set<Parameter::specific>(std::move(specific));
    return ndk::ScopedAStatus::ok();
}

IEffect::Status Effect::effectProcessImpl(float *in, float *out, int samples) {
    // Called from the platform's process with mImplMutex held, like the parameter calls.
    ::android::base::ScopedLockAssertion assume_locked(mImplMutex);
    RETURN_VALUE_IF(!mContext, (IEffect::Status{EX_NULL_POINTER, 0, 0}), "nullContext");
    return mContext->process(in, out, samples);
}

}  // namespace tesk_eq_aidl

// The factory's three entry points; destroyEffect is the platform's own (EffectImpl).
extern "C" binder_exception_t createEffect(const AudioUuid *in_impl_uuid,
                                           std::shared_ptr<IEffect> *instanceSpp) {
    if (!in_impl_uuid || *in_impl_uuid != tesk_eq_aidl::aidl_descriptor().common.id.uuid) {
        LOG(ERROR) << __func__ << " uuid not supported";
        return EX_ILLEGAL_ARGUMENT;
    }
    if (!instanceSpp) {
        LOG(ERROR) << __func__ << " no place for the instance";
        return EX_ILLEGAL_ARGUMENT;
    }
    *instanceSpp = ndk::SharedRefBase::make<tesk_eq_aidl::Effect>();
    return EX_NONE;
}

extern "C" binder_exception_t queryEffect(const AudioUuid *in_impl_uuid, Descriptor *_aidl_return) {
    if (!in_impl_uuid || *in_impl_uuid != tesk_eq_aidl::aidl_descriptor().common.id.uuid) {
        LOG(ERROR) << __func__ << " uuid not supported";
        return EX_ILLEGAL_ARGUMENT;
    }
    if (!_aidl_return) return EX_ILLEGAL_ARGUMENT;
    *_aidl_return = tesk_eq_aidl::aidl_descriptor();
    return EX_NONE;
}
