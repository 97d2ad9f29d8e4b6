/*
 * Plays the audio framework's part towards the effect library: it loads the library, creates
 * effects through its exported functions and moves sample blocks through their message queues.
 * Factory holds the entry points and a reference to each effect's binder until it is destroyed.
 * Effect creates one through it, and open hands the returned queues to Queues. The order is
 * create, open, START, blocks, STOP, close and destroy, and the Effect destructor does the last
 * three. Private parameters travel as byte blocks wrapped in the vendor extension.
 */
#include "support/aidl_host.h"

#include <dlfcn.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>

#include <aidl/android/hardware/audio/effect/DefaultExtension.h>
#include <aidl/android/hardware/audio/effect/VendorExtension.h>
#include <android/binder_ibinder_platform.h>
#include <system/audio_effect.h>
#include <system/thread_defs.h>

#include "convert.h"

namespace aidl_host {

using ::aidl::android::hardware::audio::effect::DefaultExtension;
using ::aidl::android::hardware::audio::effect::kEventFlagDataMqNotEmpty;
using ::aidl::android::hardware::audio::effect::kEventFlagDataMqUpdate;
using ::aidl::android::hardware::audio::effect::VendorExtension;
using ::aidl::android::media::audio::common::AudioChannelLayout;
using ::aidl::android::media::audio::common::AudioFormatType;
using ::aidl::android::media::audio::common::PcmType;
using ::android::hardware::EventFlag;

namespace {

// The framework waits for the status without end; a test waits two seconds.
constexpr int64_t kStatusTimeoutNs = 2'000'000'000;

}  // namespace

// Converted from the host side's own constant, so the uuid is not written down a second time here.
AudioUuid effect_uuid() {
    return tesk_eq_aidl::to_aidl(tesk::host::kEffectUuid);
}

// The library is loaded on first use and once per process. It is not unloaded, so the entry points
// stay valid until the end.
Factory &Factory::instance() {
    static Factory factory;
    return factory;
}

Factory::Factory() {
    // The environment variable lets the same test binary run against another build of the library.
    const char *path = std::getenv("TESK_EQ_AIDL_LIBRARY");
    void *handle = dlopen(path != nullptr ? path : TESK_EQ_AIDL_LIBRARY_PATH, RTLD_LAZY);
    if (handle == nullptr) {
        // A constructor cannot use the ASSERT macros, which return from the function, so the
        // failure is recorded and the return written out.
        ADD_FAILURE() << "dlopen: " << dlerror();
        return;
    }
    entry_points_.createEffectFunc =
        reinterpret_cast<EffectCreateFunctor>(dlsym(handle, "createEffect"));
    entry_points_.queryEffectFunc =
        reinterpret_cast<EffectQueryFunctor>(dlsym(handle, "queryEffect"));
    entry_points_.destroyEffectFunc =
        reinterpret_cast<EffectDestroyFunctor>(dlsym(handle, "destroyEffect"));
}

// The pointers are passed on as they are, null included.
binder_exception_t Factory::query(const AudioUuid *uuid, Descriptor *descriptor) const {
    return entry_points_.queryEffectFunc(uuid, descriptor);
}

binder_exception_t Factory::create(const AudioUuid *uuid, std::shared_ptr<IEffect> *effect) {
    if (const binder_exception_t ex = entry_points_.createEffectFunc(uuid, effect); ex != EX_NONE) {
        return ex;
    }
    // Success without an object is reported as a failed transaction, so callers need to look only
    // at the result.
    if (!*effect) return EX_TRANSACTION_FAILED;
    ndk::SpAIBinder binder = (*effect)->asBinder();
    // The scheduling settings belong to the binder object and have to be made before it is handed
    // to another process.
    AIBinder_setMinSchedulerPolicy(binder.get(), SCHED_OTHER, ANDROID_PRIORITY_AUDIO);
    AIBinder_setInheritRt(binder.get(), true);
    binders_.push_back(std::move(binder));
    return EX_NONE;
}

binder_exception_t Factory::destroy(const std::shared_ptr<IEffect> &effect) {
    const binder_exception_t ex = entry_points_.destroyEffectFunc(effect);
    if (ex == EX_NONE) {
        // The reference is given up only once the library has agreed. A refused destroy, as for an
        // effect still open, leaves the list as it was.
        std::erase_if(binders_, [&](const ndk::SpAIBinder &binder) {
            return binder.get() == effect->asBinder().get();
        });
    }
    return ex;
}

Parameter::Common common(int rate, int frames, bool stereo) {
    Parameter::Common c;
    c.session = 7;
    c.ioHandle = 13;
    c.input.base.sampleRate = rate;
    // Both arms are made int32_t, which gives the conditional a single type to pass on.
    c.input.base.channelMask = AudioChannelLayout::make<AudioChannelLayout::layoutMask>(
        stereo ? int32_t{AudioChannelLayout::LAYOUT_STEREO}
               : int32_t{AudioChannelLayout::LAYOUT_MONO});
    c.input.base.format.type = AudioFormatType::PCM;
    c.input.base.format.pcm = PcmType::FLOAT_32_BIT;
    c.input.frameCount = frames;
    // Copied last, when the input is complete. Tests that need two different sides change one of
    // them afterwards.
    c.output = c.input;
    return c;
}

AudioDeviceDescription device(AudioDeviceType type, const char *connection) {
    AudioDeviceDescription d;
    d.type = type;
    d.connection = connection;
    return d;
}

namespace {

VendorExtension carrying(std::span<const uint8_t> block) {
    VendorExtension extension;
    DefaultExtension carried;
    // The bytes are copied, so the caller's block may go away once the parameter is built.
    carried.bytes.assign(block.begin(), block.end());
    EXPECT_EQ(STATUS_OK, extension.extension.setParcelable(carried));
    return extension;
}

}  // namespace

Parameter vendor_set(std::span<const uint8_t> block) {
    return Parameter::make<Parameter::specific>(
        Parameter::Specific::make<Parameter::Specific::vendorEffect>(carrying(block)));
}

// A read has no Parameter to send: the request block travels in the Id, and the reply comes back
// as a Parameter for block_of.
Parameter::Id vendor_get(std::span<const uint8_t> request) {
    return Parameter::Id::make<Parameter::Id::vendorEffectTag>(carrying(request));
}

std::optional<std::vector<uint8_t>> block_of(const Parameter &parameter) {
    // The tag is checked before each get, because asking a union for a member it does not hold
    // aborts the process.
    if (parameter.getTag() != Parameter::specific) return std::nullopt;
    const Parameter::Specific &specific = parameter.get<Parameter::specific>();
    if (specific.getTag() != Parameter::Specific::vendorEffect) return std::nullopt;
    std::optional<DefaultExtension> carried;
    // An empty holder also answers STATUS_OK but yields no object, so both are checked.
    if (specific.get<Parameter::Specific::vendorEffect>().extension.getParcelable(&carried) !=
            STATUS_OK ||
        !carried) {
        return std::nullopt;
    }
    return carried->bytes;
}

Queues::~Queues() {
    // The body runs before the members are destroyed, so the flag goes while the status queue that
    // holds its word is still there.
    if (event_flag_ != nullptr) EventFlag::deleteEventFlag(&event_flag_);
}

::testing::AssertionResult Queues::attach(const IEffect::OpenEffectReturn &ret) {
    status_ = std::make_unique<StatusMQ>(ret.statusMQ);
    if (!status_->isValid()) return ::testing::AssertionFailure() << "invalid status queue";
    if (event_flag_ != nullptr) EventFlag::deleteEventFlag(&event_flag_);
    // The event flag's word lives in the status queue's shared memory, which is why that queue
    // must be valid first.
    if (EventFlag::createEventFlag(status_->getEventFlagWord(), &event_flag_) != ::android::OK) {
        return ::testing::AssertionFailure() << "no event flag";
    }
    return update(ret);
}

::testing::AssertionResult Queues::update(const IEffect::OpenEffectReturn &ret) {
    // Leaves the status queue and the event flag alone, so it also serves after a reopen, which
    // changes only the data queues.
    input_ = std::make_unique<DataMQ>(ret.inputDataMQ);
    output_ = std::make_unique<DataMQ>(ret.outputDataMQ);
    if (!input_->isValid() || !output_->isValid()) {
        return ::testing::AssertionFailure() << "invalid data queue";
    }
    return ::testing::AssertionSuccess();
}

bool Queues::reopen_pending() {
    uint32_t state = 0;
    // One nanosecond makes this a poll; zero would wait without end. The wait clears the bit it
    // finds, so a request is reported once and a second call returns false until the flag is
    // raised again.
    return event_flag_->wait(kEventFlagDataMqUpdate, &state, 1, true) == ::android::OK &&
           (state & kEventFlagDataMqUpdate) != 0;
}

::testing::AssertionResult Queues::process(const std::vector<float> &in, std::vector<float> *out,
                                           IEffect::Status *status) {
    // Sizes are in samples. Checking the room first turns a block larger than the queue into a
    // test failure.
    if (in.size() > input_->availableToWrite() || !input_->write(in.data(), in.size())) {
        return ::testing::AssertionFailure() << "input queue write of " << in.size() << " failed";
    }
    // Only after the samples are in the queue, so the effect finds them when it wakes.
    event_flag_->wake(kEventFlagDataMqNotEmpty);
    IEffect::Status got{};
    // The status arrives when the block is done, so the output queue is read only after it.
    if (!status_->readBlocking(&got, 1, kStatusTimeoutNs)) {
        return ::testing::AssertionFailure() << "no status from the effect";
    }
    if (status != nullptr) *status = got;
    // Takes everything that is there, so nothing is left over to be mistaken for the next block's
    // output.
    out->assign(output_->availableToRead(), 0.0f);
    if (!out->empty() && !output_->read(out->data(), out->size())) {
        return ::testing::AssertionFailure() << "output queue read failed";
    }
    return ::testing::AssertionSuccess();
}

Effect::Effect() {
    const AudioUuid uuid = effect_uuid();
    // A failed create is recorded and leaves the pointer empty, which the destructor checks for.
    EXPECT_EQ(EX_NONE, Factory::instance().create(&uuid, &effect_));
}

Effect::~Effect() {
    if (!effect_) return;
    // The order is forced by the state machine: close is refused while processing, and destroy
    // while open. Closing an effect that was never opened succeeds, so no case is needed for that.
    if (state() == State::PROCESSING) EXPECT_TRUE(effect_->command(CommandId::STOP).isOk());
    EXPECT_TRUE(effect_->close().isOk());
    EXPECT_EQ(EX_NONE, Factory::instance().destroy(effect_));
}

State Effect::state() const {
    State s = State::INIT;
    EXPECT_TRUE(effect_->getState(&s).isOk());
    return s;
}

::testing::AssertionResult Effect::open(const Parameter::Common &c) {
    IEffect::OpenEffectReturn ret;
    if (const ndk::ScopedAStatus status = effect_->open(c, std::nullopt, &ret); !status.isOk()) {
        return ::testing::AssertionFailure() << "open: " << status.getDescription();
    }
    return queues_.attach(ret);
}

std::string Effect::status_text() {
    Parameter got;
    using tesk::host::kParamHeaderSize;
    const Parameter::Id id =
        vendor_get(param_request(kParamGetStatus, tesk::host::kStatusValueSize));
    if (!effect_->getParameter(id, &got).isOk()) return {};
    const std::optional<std::vector<uint8_t>> reply = block_of(got);
    // A reply that ends with the header carries no text, as when the engine refuses the request.
    if (!reply || reply->size() <= kParamHeaderSize) return {};
    const char *text = reinterpret_cast<const char *>(reply->data() + kParamHeaderSize);
    // The length is bounded by the reply, so a text without a terminating zero is not read past
    // its end.
    return std::string(text, strnlen(text, reply->size() - kParamHeaderSize));
}

}  // namespace aidl_host
