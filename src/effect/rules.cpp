// The small rules the command side applies: the loudspeaker bass rule, the audio mode and the
// processing gate, and the comparison of gain arrays.
#include "effect/interface.h"

void update_gains(float *gains, float *user_gains, audio_devices_t device) {
    for (int i = 0; i < kEqBands; ++i) gains[i] = user_gains[i];
    // The loudspeaker alone cannot reproduce the two lowest bands; a mask that also names
    // another device is not the loudspeaker here.
    if (device == AUDIO_DEVICE_OUT_SPEAKER) {
        gains[0] = 0.0f;
        gains[1] = 0.0f;
    }
}

bool is_support_audiomode(audio_mode_t mode) {
    return mode == AUDIO_MODE_NORMAL;
}

bool is_support_effect(tesk_eq_context_t *ctx) {
    return ctx->audio_mode == AUDIO_MODE_NORMAL && ctx->enabled == 1 && (ctx->configured & 1) != 0;
}

bool is_gains_changed(int *int_gains, float *float_gains) {
    for (int i = 0; i < kEqBands; ++i) {
        if (!(float_gains[i] == static_cast<float>(int_gains[i]))) return true;
    }
    return false;
}
