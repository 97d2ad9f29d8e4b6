/*
 * Drives one audio effect through a host session and turns its replies into true or false plus an
 * error text. The constructor creates the effect, start sends the whole setup, and the later
 * setters send one command apiece, with replies judged by accepted. dynamics sends no command: it
 * reads the meters straight from the library's records in memory.
 */
#include "effect_session.h"

#include <cmath>

#include "effect/context.h"
#include "eq/eq_wrapper.h"

namespace tuner {

EffectSession::EffectSession(const audio_effect_library_t &library, int32_t session_id)
    : session_(library, session_id) {
    if (!session_.ok())
        error_ = "the library did not create the effect (" +
                 std::to_string(session_.create_result()) + ")";
}

// Success leaves error_ as it was, so the text is meaningful only after a false result.
bool EffectSession::accepted(const tesk::host::Reply &reply, const char *name) {
    if (reply.ok()) return true;
    error_ = std::string("the effect refused ") + name + " (" + std::to_string(reply.error()) + ")";
    return false;
}

bool EffectSession::start(const StreamSettings &settings) {
    // Returns without touching error_, which keeps the constructor's text about the failed
    // creation.
    if (!session_.ok()) return false;
    tesk::host::Setup setup;
    setup.stream.sample_rate = settings.sample_rate;
    setup.stream.block_frames = settings.block_frames;
    setup.device = settings.device;
    setup.gains = settings.gains;
    const tesk::host::Reply reply = session_.start(setup);
    // The reply carries the code of the command it answers; SET_PARAM is reported by its
    // parameter's name instead.
    const bool gains = reply.code == EFFECT_CMD_SET_PARAM;
    return accepted(reply,
                    gains ? "TESK_EQ_SET_GAINS" : tesk::host::command_name(reply.code).c_str());
}

bool EffectSession::set_gains(const Gains &gains) {
    return session_.ok() && accepted(session_.set_gains(gains), "TESK_EQ_SET_GAINS");
}

bool EffectSession::set_device(uint32_t device) {
    return session_.ok() && accepted(session_.set_device(device), "EFFECT_CMD_SET_DEVICE");
}

bool EffectSession::enable() {
    return session_.ok() && accepted(session_.enable(), "EFFECT_CMD_ENABLE");
}

bool EffectSession::disable() {
    return session_.ok() && accepted(session_.disable(), "EFFECT_CMD_DISABLE");
}

std::string EffectSession::status() const {
    const tesk::host::Status status = session_.status();
    return status.ok() ? status.text : std::string();
}

// Each early return leaves running false.
Dynamics EffectSession::dynamics() const {
    Dynamics dynamics;
    if (!session_.ok()) return dynamics;
    // The cast relies on the handle pointing at the library's own context, laid out as in the
    // included header.
    const auto *context = reinterpret_cast<const tesk_eq_context_t *>(session_.handle());
    const auto *wrapper = static_cast<const eq_wrapper_t *>(context->eq_wrapper);
    // Before the first gain set has faded in the blocks pass the equaliser untouched.
    if (!wrapper || wrapper->state < EQ_STATE_RUNNING) return dynamics;
    const stereo_eq_t *eq = wrapper->eq_current;
    if (!eq || !eq->active || !eq->rms_limiter || !eq->limiter) return dynamics;
    const zd3_dynamic_processor_t *sides[2] = {eq->rms_limiter->left, eq->rms_limiter->right};
    for (int side = 0; side < 2; ++side) {
        if (!sides[side]) return dynamics;
        dynamics.rms_level[side] = sides[side]->level;
        // A level of 0.01 gives about -2, and a level of 0 gives minus infinity.
        dynamics.rms_level_log10[side] = log10f(sides[side]->level);
        dynamics.rms_gain[side] = sides[side]->gain;
    }
    dynamics.peak_gain = eq->limiter->gain;
    // Set last, so true means both sides and the peak gain were read.
    dynamics.running = true;
    return dynamics;
}

}  // namespace tuner
